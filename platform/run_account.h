// The account of a run that a script can read: a record of the program's
// own, which its logic fills while it runs and hands over once, when the run
// ends however it ends, and the entries the run meets, handed over one by
// one as it meets them. The platform knows no program's record: the host
// writes them as JSON to the file of --json through the writer the
// program's entry file gives it; without that option it drops the entries,
// and in the tests both are only kept.
#pragma once

#include <any>
#include <utility>
#include <vector>

namespace pc {

class RunAccount {
 public:
  virtual ~RunAccount() = default;
  // An entry of the account, given as the run meets it: the account keeps
  // it from here on, so that the program's record holds none and the run's
  // memory does not grow with its entries.
  virtual void Add(std::any entry) = 0;
  // The account of the run, given once as the run ends.
  virtual void Give(std::any record) = 0;
};

// Keeps every entry and the last account given (tests).
class KeptRunAccount : public RunAccount {
 public:
  void Add(std::any entry) override { entries.push_back(std::move(entry)); }
  void Give(std::any record) override { kept = std::move(record); }
  // The record kept, when one of that type was given; null otherwise.
  template <typename Record>
  const Record* Kept() const {
    return std::any_cast<Record>(&kept);
  }
  // The entries of that type, in the order given.
  template <typename Entry>
  std::vector<Entry> KeptEntries() const {
    std::vector<Entry> out;
    for (const std::any& e : entries) {
      if (const Entry* entry = std::any_cast<Entry>(&e)) out.push_back(*entry);
    }
    return out;
  }
  std::any kept;
  std::vector<std::any> entries;
};

}  // namespace pc
