// How many connections each source has open, for the per-source cap.
//
// Design: one address (or IPv6 /64) must not take every connection the server has, or it shuts
// out everyone else for as long as it keeps its connections alive. So the stand-alone listener
// counts the live connections of each source (the same sources as the login penalties') and
// closes a new one over the cap right after accept. A connection holds a Slot for its life; the
// table holds only sources with a live connection, so it is bounded by the connections.
//
// Thread safety: any thread; one mutex guards the table and is never held while calling out.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "session/login_penalties.h"
#include "support/mutex.h"

namespace morvalen {

class SourceConnections {
 public:
  /// `cap`: connections per source at most; 0: no cap, and nothing is counted.
  explicit SourceConnections(std::uint32_t cap) : cap_(cap) {}
  SourceConnections(const SourceConnections&) = delete;
  SourceConnections& operator=(const SourceConnections&) = delete;

  /// One connection's place in its source's count, given back when released or destroyed.
  class Slot {
   public:
    Slot() = default;  ///< holds nothing
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&& other) noexcept;
    ~Slot() { Release(); }
    /// Gives the place back (at most once).
    void Release();

   private:
    friend class SourceConnections;
    Slot(SourceConnections* owner, const LoginSource& source) : owner_(owner), source_(source) {}
    SourceConnections* owner_ = nullptr;
    LoginSource source_;
  };

  /// A place for a new connection from `source`; nullopt when the source has `cap` connections
  /// already, unless `beyond_cap` (a connection exempt from the cap, which still counts). With
  /// no cap, an empty Slot.
  std::optional<Slot> Take(const LoginSource& source, bool beyond_cap = false) EXCLUDES(mutex_);

  /// The live connections of `source` that hold a slot, for tests.
  std::uint32_t Count(const LoginSource& source) EXCLUDES(mutex_);

 private:
  void Give(const LoginSource& source) EXCLUDES(mutex_);

  const std::uint32_t cap_;
  Mutex mutex_;
  std::unordered_map<LoginSource, std::uint32_t, LoginSourceHash> counts_ GUARDED_BY(mutex_);
};

}  // namespace morvalen
