// KLSkippedElements: the unknown elements that a lenient VAST or VMAP parser passed by.
//
// With the session property skipUnknownAdElements the ad-document parsers do not stop at an
// element outside their tables; they pass by it with everything inside it and note it here, by
// name and by the position of its start tag (line from 1, column from 0, as the reader's error
// texts count them). Only the outermost element of each skipped subtree is noted. A document
// can hold any number of unknown elements, so only the first kMaxRecords are kept; count()
// still tells how many there were. A plain value, used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora {

class KLSkippedElements {
 public:
  static constexpr std::size_t kMaxRecords = 1000;

  struct Record {
    std::string name;
    std::size_t line = 0;
    std::size_t column = 0;

    bool operator==(const Record&) const = default;
  };

  void add(std::string_view name, std::size_t line, std::size_t column) {
    if (records_.size() < kMaxRecords) records_.push_back(Record{std::string(name), line, column});
    ++count_;
  }

  void clear() {
    records_.clear();
    count_ = 0;
  }

  // The first kMaxRecords skipped elements, in document order.
  const std::vector<Record>& records() const { return records_; }
  // Every skipped element, also those beyond records().
  std::size_t count() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  std::vector<Record> records_;
  std::size_t count_ = 0;
};

}  // namespace kalvora
