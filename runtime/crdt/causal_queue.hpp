#pragma once
// Changes waiting for what they build on (causal_queue.cpp). A change goes
// into the history once what it builds on is there: its deps, and its actor's
// change before it. Until then it waits here.

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/crdt/history.hpp"
#include "runtime/crdt/store.hpp"
#include "runtime/crdt/types.hpp"

namespace crdt::detail {

// Change hashes as keys: their bytes are spread already.
struct HashOf {
  size_t operator()(const ChangeHash& h) const {
    size_t k;
    std::memcpy(&k, h.bytes.data(), sizeof k);
    return k;
  }
};

class CausalQueue {
 public:
  // How a change that may go goes: imported into the document, whose
  // history grows by it (the queue reads that history meanwhile). `amap`:
  // the change's store's actors in the history, as far as mapped (the same
  // for every change of that store).
  class Import {
   public:
    virtual Status operator()(const Store& from, uint32_t change, std::vector<uint32_t>& amap) = 0;

   protected:
    ~Import() = default;
  };

  const Store& waiting() const { return waiting_; }
  bool empty() const { return waiting_.empty(); }
  size_t size() const { return waiting_.size(); }
  void clear() { waiting_ = Store(); }

  // Goes through the waiting changes, then the hashed `batch`, in order,
  // and imports each as soon as what it builds on is in `hist`, and next
  // whatever that unblocks; the rest waits. On an error the document is for
  // the caller to roll back.
  Status take(const History& hist, Store& batch, Import& import);

 private:
  struct Cand {
    const Store* s;
    uint32_t i;
    uint32_t missing = 0;  // what it waits for
    bool done = false;
  };
  // One take's candidates and what each waits for (kept from one take to
  // the next, cleared: a peer's keystroke allocates nothing here).
  struct Round {
    std::vector<Cand> cands;
    std::unordered_map<ChangeHash, std::vector<uint32_t>, HashOf> wait_hash;
    std::map<std::pair<std::string, uint32_t>, std::vector<uint32_t>> wait_seq;
    std::vector<uint32_t> ready;
    std::vector<uint32_t> amap_q, amap_b;  // the queue's and the batch's actors in the history
    ChangeHead head;
    void clear() {
      cands.clear();
      wait_hash.clear();
      wait_seq.clear();
      ready.clear();
      amap_q.clear();
      amap_b.clear();
    }
  };
  // Whether hist has candidate c's (actor, seq): 1 with the same hash, -1
  // with another (refused), 0 not.
  static int known(const History& hist, const Cand& c, const ChangeHead& h);
  // Imports the ready candidate `first`, then whatever it unblocks.
  Status apply_ready(const History& hist, Import& import, Round& r, uint32_t first);
  // Keeps what did not go, once each.
  Status keep_rest(const History& hist, Round& r, Store& batch);

  Store waiting_;
  NotCopied<Round> round_;
};

}  // namespace crdt::detail
