/*
 * Each operation first passes through one check that records the call and tells whether the
 * operation is broken. A broken one returns an error without touching the disk; the others go on
 * to the real file system with their arguments unchanged.
 */
#include "tests/support/faulty_file_system.h"

namespace talvoro::testing_support {

// Records before deciding, so two failed reads and one after healing count as 3.
bool FaultyFileSystem::hit(FsOp op) {
  calls_.insert(op);
  return broken_.count(op) > 0;
}

int FaultyFileSystem::calls(FsOp op) const { return static_cast<int>(calls_.count(op)); }

Result<std::string> FaultyFileSystem::read_file(const fs::path& p) {
  if (hit(FsOp::read)) return fail("baca: galat uji");
  return real_.read_file(p);
}
Status FaultyFileSystem::write_file(const fs::path& p, std::string_view data) {
  if (hit(FsOp::write)) return fail("tulis: galat uji");
  return real_.write_file(p, data);
}
Status FaultyFileSystem::append_file(const fs::path& p, std::string_view data) {
  if (hit(FsOp::append)) return fail("tambah: galat uji");
  return real_.append_file(p, data);
}
Status FaultyFileSystem::rename(const fs::path& from, const fs::path& to) {
  if (hit(FsOp::rename)) return fail("ganti nama: galat uji");
  return real_.rename(from, to);
}
Status FaultyFileSystem::create_dirs(const fs::path& p) {
  if (hit(FsOp::create_dirs)) return fail("buat folder: galat uji");
  return real_.create_dirs(p);
}
Status FaultyFileSystem::remove_file(const fs::path& p) {
  if (hit(FsOp::remove)) return fail("hapus: galat uji");
  return real_.remove_file(p);
}
Result<std::uint64_t> FaultyFileSystem::file_size(const fs::path& p) {
  if (hit(FsOp::size)) return fail("stat: galat uji");
  return real_.file_size(p);
}

// Only the opening can be broken here: the file returned is the real one, and writes through it
// are neither counted nor failed.
Result<std::unique_ptr<OutputFile>> FaultyFileSystem::open_output(const fs::path& p) {
  if (hit(FsOp::open_output)) return fail("buka: galat uji");
  return real_.open_output(p);
}

}  // namespace talvoro::testing_support
