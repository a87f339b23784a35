#pragma once
// Fresh ids for blocks, comments, replies, tracked changes, notes and tables.
//
// An id is "<prefix>-<n>": a prefix of 16 lower-case hex digits drawn once per
// generator, then a decimal counter from 1. The prefix is the first 8 bytes of
// SHA-256 over the actor's hex id and 16 random bytes, so ids never collide
// across replicas, also when two participants write under the same actor id
// (two agents given the same name) and neither has seen the other's changes.
// `qdoc::model::seeded_id_gen` additionally draws again while the prefix is
// already used by an id in the document.
//
// Ids consist of lower-case hex digits, "-" and decimal digits only, so they
// can be embedded in resource ids and paths without escaping.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qdoc {

class IdGen {
 public:
  // A generator for the actor whose id is given in lower-case hex
  // (`ActorId::to_hex_string`), with a freshly drawn prefix.
  explicit IdGen(std::string_view actor_hex);
  // A generator with a given prefix (tests that need known ids).
  static IdGen with_prefix(std::string_view actor_hex, std::string prefix);

  // A new id; never the same twice from one generator. When the counter runs
  // out the generator draws a new prefix.
  std::string mint();

  const std::string& prefix() const { return prefix_; }
  const std::string& actor_hex() const { return actor_hex_; }

  // The prefix part of an id this scheme made, or empty.
  static std::string_view prefix_of(std::string_view id);
  // Draws a prefix for the actor. Tests may replace the random source with
  // `set_prefix_source_for_testing` (nullptr restores it).
  static std::string draw_prefix(std::string_view actor_hex);
  static void set_prefix_source_for_testing(std::function<std::string(std::string_view)> source);

 private:
  IdGen() = default;
  std::string actor_hex_;
  std::string prefix_;
  uint64_t next_ = 1;
};

}  // namespace qdoc
