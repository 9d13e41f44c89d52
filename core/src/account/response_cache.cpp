/*
 * Stores replies as one JSON file per key and gives them back only to the user who owns the cache.
 * ensure_owner has to succeed first: it wipes another user's folder, writes the marker and sets
 * the owner that read and write then compare with, by id and generation. One mutex covers the
 * owner and the file work, so an entry cannot be written between a change of owner and the wipe
 * that belongs to it. Writing a meeting also updates an index, which decides which meeting files
 * are deleted.
 */
#include "core/src/account/response_cache.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "core/src/base/ids.h"

namespace talvoro {
namespace {

constexpr std::string_view kIndexFile = "rapat-indeks.json";
constexpr std::string_view kOwnerFile = "pemilik.json";

std::string meeting_file(std::string_view id) { return "rapat-" + std::string(id) + ".json"; }

// A missing or damaged marker gives nothing, which ensure_owner takes as no previous owner: the
// files stay, and read still checks the user id in each entry.
std::optional<std::string> read_owner_marker(FileSystem& files, const fs::path& path) {
  auto text = files.read_file(path);
  if (!text) return std::nullopt;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("user_id");
  if (it == parsed->end()) return std::nullopt;
  return json_read::as_string(*it);
}

// One element that is not a string drops the whole list: ["a", 1] gives an empty index, not ["a"].
std::vector<std::string> read_index(FileSystem& files, const fs::path& path) {
  std::vector<std::string> ids;
  auto text = files.read_file(path);
  if (!text) return ids;
  auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_array()) return ids;
  for (const auto& v : *parsed) {
    if (!v.is_string()) return {};  // not an array of strings: counts as empty
    ids.push_back(v.get<std::string>());
  }
  return ids;
}

}  // namespace

Result<std::string> cache_file_name(const CacheKey& key) {
  switch (key.kind) {
    case CacheKey::Kind::me:
      return std::string("me.json");
    case CacheKey::Kind::meetings:
      return std::string("rapat.json");
    case CacheKey::Kind::meeting:
      // The id becomes part of a file name, so something like "../me" has to be refused here.
      if (!is_uuid_shaped(key.id)) return fail("kunci cache tidak sah");
      return meeting_file(key.id);
  }
  return fail("kunci cache tidak sah");
}

OrderedJson cached_response_to_json(const CachedResponse& response) {
  OrderedJson out = OrderedJson::object();
  // Goes through text to turn Json into OrderedJson.
  out["data"] = OrderedJson::parse(to_compact(response.data));
  out["from_cache"] = response.from_cache;
  out["fetched_at"] = response.fetched_at;
  return out;
}

std::string cached_response_text(const CachedResponse& response) {
  return "{\"data\":" + to_compact(response.data) + ",\"from_cache\":" + (response.from_cache ? "true" : "false") +
         ",\"fetched_at\":" + to_compact(Json(response.fetched_at)) + "}";
}

Status ResponseCache::remove_tree_real(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return fail("folder cache tidak bisa dihapus");
  return {};
}

ResponseCache::ResponseCache(FileSystem& files, fs::path folder, RemoveTree remove_tree)
    : files_(files), folder_(std::move(folder)), remove_tree_(std::move(remove_tree)) {}

std::optional<CacheOwner> ResponseCache::owner() const {
  std::lock_guard lock(m_);
  return owner_;
}

// The caller holds m_. The same user under a newer generation is a different owner here.
bool ResponseCache::owns_locked(const CacheOwner& user) const {
  return owner_ && owner_->generation == user.generation && owner_->user_id == user.user_id;
}

// The caller holds m_. The folder is made on each write because a wipe removes it, and a failed
// temp write leaves the target as it was.
Status ResponseCache::write_file_locked(std::string_view name, std::string_view bytes) {
  if (auto made = files_.create_dirs(folder_); !made) return made;
  const fs::path target = folder_ / std::string(name);
  const fs::path temp = folder_ / (std::string(name) + ".tmp");
  if (auto written = files_.write_file(temp, bytes); !written) return written;
  return files_.rename(temp, target);
}

Status ResponseCache::clear_dir_locked() { return remove_tree_(folder_); }

Status ResponseCache::ensure_owner(const std::optional<CacheOwner>& owner) {
  std::lock_guard lock(m_);
  if (!owner) {
    owner_.reset();
    return {};
  }
  // The owner in memory outranks the marker, which is read only when no owner is set, as after a
  // start.
  std::optional<std::string> previous =
      owner_ ? std::optional<std::string>(owner_->user_id) : read_owner_marker(files_, folder_ / kOwnerFile);
  if (previous && *previous != owner->user_id) {
    if (auto cleared = clear_dir_locked(); !cleared) return cleared;
  }
  const std::string marker = "{\"user_id\":" + to_compact(Json(owner->user_id)) + "}";
  // The owner is set only once its marker is on disk, so a failure here returns with the old owner
  // still in memory.
  if (auto written = write_file_locked(kOwnerFile, marker); !written) return written;
  owner_ = owner;
  return {};
}

std::optional<CachedResponse> ResponseCache::read(const CacheOwner& user, const CacheKey& key) {
  auto name = cache_file_name(key);
  if (!name) return std::nullopt;
  Result<std::string> text = fail("");
  {
    std::lock_guard lock(m_);
    // Checked under the same lock as the file read, so no wipe or new owner can come between them.
    if (!owns_locked(user)) return std::nullopt;
    text = files_.read_file(folder_ / *name);
  }
  if (!text) return std::nullopt;
  auto entry = parse_json(*text);
  if (!entry || !entry->is_object()) return std::nullopt;
  const auto user_id = entry->find("user_id");
  const auto fetched_at = entry->find("fetched_at");
  const auto data = entry->find("data");
  if (user_id == entry->end() || fetched_at == entry->end() || data == entry->end()) return std::nullopt;
  const auto owner_id = json_read::as_string(*user_id);
  const auto when = json_read::as_string(*fetched_at);
  // The folder may still hold another user's entry, for instance after a damaged marker, so the id
  // in the file is compared as well.
  if (!owner_id || !when || *owner_id != user.user_id) return std::nullopt;
  return CachedResponse{*data, true, *when};
}

Result<bool> ResponseCache::write(const CacheOwner& user, const CacheKey& key, const Json& data,
                                  std::string_view fetched_at) {
  auto name = cache_file_name(key);
  if (!name) return fail(name.error());
  const bool is_meeting = key.kind == CacheKey::Kind::meeting;
  // A copy, so the caller's data keeps its "audio_url".
  Json stored = data;
  if (is_meeting && stored.is_object()) stored.erase("audio_url");
  const std::string entry = "{\"user_id\":" + to_compact(Json(user.user_id)) +
                            ",\"fetched_at\":" + to_compact(Json(std::string(fetched_at))) +
                            ",\"data\":" + to_compact(stored) + "}";

  std::lock_guard lock(m_);
  if (!owns_locked(user)) return false;
  if (auto written = write_file_locked(*name, entry); !written) return fail(written.error());
  if (!is_meeting) return true;

  std::vector<std::string> ids = read_index(files_, folder_ / kIndexFile);
  // The written id goes first and its old place is skipped below: writing b over [a, b, c] gives
  // [b, a, c].
  std::vector<std::string> kept{key.id};
  for (auto& id : ids) {
    // A damaged index may repeat an id; keeping the first keeps its file safe.
    if (is_uuid_shaped(id) && std::find(kept.begin(), kept.end(), id) == kept.end()) kept.push_back(std::move(id));
  }
  ids = std::move(kept);
  // With 20 other ids listed the list has 21, and the file of the last one goes. A failed removal
  // is ignored, and the id leaves the index anyway.
  if (ids.size() > kMeetingIndexLimit) {
    for (std::size_t i = kMeetingIndexLimit; i < ids.size(); ++i) {
      (void)files_.remove_file(folder_ / meeting_file(ids[i]));
    }
    ids.resize(kMeetingIndexLimit);
  }
  if (auto written = write_file_locked(kIndexFile, to_compact(Json(ids))); !written) return fail(written.error());
  return true;
}

void ResponseCache::clear() {
  std::lock_guard lock(m_);
  // If the delete fails, a marker left on disk still tells the next ensure_owner whose files these
  // are.
  owner_.reset();
  (void)clear_dir_locked();
}

}  // namespace talvoro
