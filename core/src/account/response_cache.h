// The per-user cache of the profile, the meeting list and single meetings:
// the last good replies, kept on disk so the account and meeting commands can
// answer offline. It serves exactly one user at a time (the owner: user id and
// session generation); every file records its user, and another user's
// sign-in deletes the whole folder.
//
// Files in the folder, all compact JSON: me.json, rapat.json, rapat-{id}.json
// ({"user_id","fetched_at","data"}), rapat-indeks.json (at most 20 meeting
// ids, newest first) and pemilik.json ({"user_id"}). Each is replaced by
// writing "{name}.tmp" and renaming it over the old file.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/base/file_system.h"
#include "core/src/base/json.h"
#include "base/result.h"

namespace talvoro {

// The current user as the session reports it: id and session generation.
struct CacheOwner {
  std::string user_id;
  std::uint64_t generation = 0;
  bool operator==(const CacheOwner&) const = default;
};

struct CacheKey {
  enum class Kind { me, meetings, meeting };
  Kind kind = Kind::me;
  std::string id;  // meeting id, used exactly as given

  static CacheKey me() { return {Kind::me, {}}; }
  static CacheKey meetings() { return {Kind::meetings, {}}; }
  static CacheKey meeting(std::string id) { return {Kind::meeting, std::move(id)}; }
};

struct CachedResponse {
  Json data;
  bool from_cache = false;
  std::string fetched_at;
};

inline constexpr std::size_t kMeetingIndexLimit = 20;

// "me.json", "rapat.json", "rapat-{id}.json"; an id that is not UUID-shaped
// is the error "kunci cache tidak sah".
Result<std::string> cache_file_name(const CacheKey& key);

// {"data", "from_cache", "fetched_at"} in that order.
OrderedJson cached_response_to_json(const CachedResponse& response);
std::string cached_response_text(const CachedResponse& response);

class ResponseCache {
 public:
  // Deletes a folder with everything in it; a missing folder is no error.
  using RemoveTree = std::function<Status(const fs::path&)>;
  static Status remove_tree_real(const fs::path& dir);

  ResponseCache(FileSystem& files, fs::path folder, RemoveTree remove_tree = &ResponseCache::remove_tree_real);
  ResponseCache(const ResponseCache&) = delete;
  ResponseCache& operator=(const ResponseCache&) = delete;

  const fs::path& folder() const { return folder_; }

  // Binds the cache to `owner` (nothing: forgets the owner, touching no file).
  // A previous owner of another id (in memory, else in pemilik.json) has its
  // folder deleted first. On failure the owner in memory stays as it was.
  Status ensure_owner(const std::optional<CacheOwner>& owner);

  // The entry of `key` written for `user`, while `user` owns the cache.
  std::optional<CachedResponse> read(const CacheOwner& user, const CacheKey& key);

  // Writes the entry (a meeting loses "audio_url" and moves to the front of
  // the index). False when `user` does not own the cache: nothing written.
  Result<bool> write(const CacheOwner& user, const CacheKey& key, const Json& data, std::string_view fetched_at);

  // Forgets the owner and deletes the folder; errors are dropped.
  void clear();

  std::optional<CacheOwner> owner() const;

 private:
  Status write_file_locked(std::string_view name, std::string_view bytes);
  Status clear_dir_locked();
  bool owns_locked(const CacheOwner& user) const;

  FileSystem& files_;
  const fs::path folder_;
  RemoveTree remove_tree_;
  mutable std::mutex m_;  // the owner lock: the owner and all file work
  std::optional<CacheOwner> owner_;
};

}  // namespace talvoro
