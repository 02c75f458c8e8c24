#pragma once
// What a view keeps to learn whether its input changed: the revisions, of the
// kinds it reads, that it last drew from. changed() compares them with the
// source's and remembers the new ones; the first call answers true.

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace tf {

// Source has `std::uint64_t revision(Kind) const` (the store, the session).
template <class Source, class Kind>
class RevisionWatch {
 public:
  RevisionWatch(const Source& source, std::initializer_list<Kind> kinds) : source_(source) {
    for (Kind k : kinds) seen_.emplace_back(k, ~std::uint64_t{0});
  }
  bool changed() {
    bool moved = false;
    for (auto& [kind, rev] : seen_) {
      const std::uint64_t now = source_.revision(kind);
      moved = moved || now != rev;
      rev = now;
    }
    return moved;
  }

 private:
  const Source& source_;
  std::vector<std::pair<Kind, std::uint64_t>> seen_;
};

}  // namespace tf
