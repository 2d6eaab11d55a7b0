/*
 * Manages the storage behind the list: one union that is either a live inline pointer or the
 * address of a heap array, with the capacity telling which. Constructors and insertions go through
 * reserve and emplace_back, while moves take over the other list's storage. Whoever switches the
 * union from one form to the other must end the old member first and set the capacity to match.
 */
#include "model/KLReportList.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "model/KLReport.h"

namespace kalvora {

namespace {
using Slots = std::allocator<KLReportList::value_type>;
constexpr std::size_t kMaxCount = std::numeric_limits<std::uint32_t>::max();
}  // namespace

KLReportList::KLReportList(std::initializer_list<value_type> reports) : one_() {
  insert(end(), reports.begin(), reports.end());
}

KLReportList::KLReportList(const KLReportList& other) : one_() {
  insert(end(), other.begin(), other.end());
}

KLReportList::KLReportList(KLReportList&& other) noexcept : one_() { stealFrom(other); }

KLReportList& KLReportList::operator=(const KLReportList& other) {
  if (this == &other) return *this;
  // The copy is made first, so a failed allocation leaves this list as it was.
  KLReportList copy(other);
  *this = std::move(copy);
  return *this;
}

KLReportList& KLReportList::operator=(KLReportList&& other) noexcept {
  if (this == &other) return *this;
  destroyAll();
  // stealFrom destroys or assigns one_, so it has to be a live object again.
  new (&one_) value_type();
  stealFrom(other);
  return *this;
}

KLReportList::~KLReportList() { destroyAll(); }

// Takes the other's reports into this list, which must be inline and empty, and leaves the
// other inline and empty.
void KLReportList::stealFrom(KLReportList& other) noexcept {
  if (other.onHeap()) {
    one_.~value_type();
    heap_ = other.heap_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    new (&other.one_) value_type();
    other.size_ = 0;
    other.capacity_ = 1;
  } else {
    one_ = std::move(other.one_);
    size_ = std::exchange(other.size_, 0);
  }
}

void KLReportList::releaseStorage() noexcept {
  if (onHeap()) {
    std::destroy_n(heap_, size_);
    Slots().deallocate(heap_, capacity_);
  } else {
    one_.~value_type();
  }
}

// The list is then raw storage, to be made an inline list again or left to die.
void KLReportList::destroyAll() noexcept {
  releaseStorage();
  size_ = 0;
  capacity_ = 1;
}

void KLReportList::reserve(size_type count) {
  if (count <= capacity()) return;
  if (count > kMaxCount) throw std::length_error("KLReportList::reserve");
  // At least doubles: a full inline list asked for 2 gets 2 slots, then asked for 3 gets 4.
  const size_type grown = std::min<size_type>(std::max<size_type>(count, 2 * capacity()), kMaxCount);
  value_type* slots = Slots().allocate(grown);
  // Moving a shared_ptr cannot throw, so the reports are never half moved.
  std::uninitialized_move_n(data(), size_, slots);
  // Reads the old capacity to pick the form to free, so it must run before capacity_ changes.
  releaseStorage();
  heap_ = slots;
  capacity_ = static_cast<std::uint32_t>(grown);
}

// Taking the report by value keeps it valid when it comes from this list and reserve moves the
// storage.
KLReportList::value_type& KLReportList::emplace_back(value_type report) {
  if (size_ == capacity()) reserve(size_ + 1);
  value_type* slot = data() + size_;
  // Heap slots past size_ are raw and need construction; one_ is already live and is assigned.
  if (onHeap()) {
    new (slot) value_type(std::move(report));
  } else {
    *slot = std::move(report);
  }
  ++size_;
  return *slot;
}

void KLReportList::clear() noexcept {
  if (onHeap()) {
    std::destroy_n(heap_, size_);
  } else {
    one_.reset();
  }
  size_ = 0;
}

// Compares pointers in order, not the contents of the reports.
bool operator==(const KLReportList& a, const KLReportList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace kalvora
