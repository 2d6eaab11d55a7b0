// KLReportList: an ordered list of shared tracking reports that keeps a lone report inside
// itself.
//
// Most markers hold one report, and a session reads a marker's list every time the marker
// fires. Kept inline, that report's pointer sits in the marker's own memory: no separate buffer
// to reach when it fires, to allocate when the list is copied, or to free with the advert. A
// longer list keeps its reports in one heap array, as a vector would. The list is the size of a
// std::vector and offers the part of its interface the model uses; iterators are pointers into
// contiguous storage, invalidated as a vector's are.
//
// No locking: the owning model object's rules apply.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <type_traits>
#include <vector>

namespace kalvora {

class KLReport;

class KLReportList {
 public:
  using value_type = std::shared_ptr<KLReport>;
  using size_type = std::size_t;
  using iterator = value_type*;
  using const_iterator = const value_type*;
  using reference = value_type&;
  using const_reference = const value_type&;

  KLReportList() noexcept : one_() {}
  KLReportList(std::initializer_list<value_type> reports);
  template <std::input_iterator It>
  KLReportList(It first, It last) : one_() {
    insert(end(), first, last);
  }
  KLReportList(const KLReportList& other);
  KLReportList(KLReportList&& other) noexcept;
  KLReportList& operator=(const KLReportList& other);
  KLReportList& operator=(KLReportList&& other) noexcept;
  ~KLReportList();

  size_type size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_type capacity() const { return onHeap() ? capacity_ : 1; }

  value_type* data() { return onHeap() ? heap_ : &one_; }
  const value_type* data() const { return onHeap() ? heap_ : &one_; }
  iterator begin() { return data(); }
  iterator end() { return data() + size_; }
  const_iterator begin() const { return data(); }
  const_iterator end() const { return data() + size_; }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  reference operator[](size_type index) { return data()[index]; }
  const_reference operator[](size_type index) const { return data()[index]; }
  reference front() { return data()[0]; }
  const_reference front() const { return data()[0]; }
  reference back() { return data()[size_ - 1]; }
  const_reference back() const { return data()[size_ - 1]; }

  void reserve(size_type count);
  void push_back(const value_type& report) { emplace_back(report); }
  void push_back(value_type&& report) { emplace_back(std::move(report)); }
  value_type& emplace_back(value_type report);
  // Inserts the range before `position`, in order; the iterator points at the first inserted.
  template <std::input_iterator It>
  iterator insert(const_iterator position, It first, It last) {
    if constexpr (std::is_convertible_v<It, const_iterator>) {
      // A range of this list's own reports would move as the storage grows: copy it first.
      const const_iterator from = first;
      if (size_ > 0 && from >= begin() && from < end()) {
        const std::vector<value_type> copy(first, last);
        return insert(position, copy.begin(), copy.end());
      }
    }
    const auto offset = static_cast<size_type>(position - begin());
    const size_type before = size_;
    if constexpr (std::forward_iterator<It>) {
      reserve(size_ + static_cast<size_type>(std::distance(first, last)));
    }
    for (; first != last; ++first) push_back(*first);
    std::rotate(begin() + offset, begin() + before, end());
    return begin() + offset;
  }
  // Keeps the storage, as a vector's clear does.
  void clear() noexcept;

  friend bool operator==(const KLReportList& a, const KLReportList& b);

 private:
  bool onHeap() const { return capacity_ > 1; }
  // Ends the live reports and frees heap slots, leaving raw storage behind.
  void releaseStorage() noexcept;
  void destroyAll() noexcept;
  void stealFrom(KLReportList& other) noexcept;

  // Inline (capacity 1) while capacity_ is 1: one_ is then a live object, empty when size_ is
  // 0. Past that, heap_ holds capacity_ slots of which the first size_ are live.
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 1;
  union {
    value_type one_;
    value_type* heap_;
  };
};

}  // namespace kalvora
