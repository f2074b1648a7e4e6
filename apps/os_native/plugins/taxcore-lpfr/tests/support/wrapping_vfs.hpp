// A VFS over SQLite's default one that forwards every call and tells an observer, before forwarding,
// about each open, write, truncation, sync and deletion. While installed it is the default VFS, so
// every connection the store opens goes through it. For the benches' sync counts and the tests'
// power cuts; one observer at a time.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace lpfr::testing {

enum class VfsFileKind : std::uint8_t { Database, Journal, Wal, Other };

class VfsObserver {
 public:
  VfsObserver() = default;
  VfsObserver(const VfsObserver&) = delete;
  VfsObserver& operator=(const VfsObserver&) = delete;
  virtual ~VfsObserver() = default;

  // `name` is empty for SQLite's nameless temporary files. `real` is the default VFS's file, to read
  // what a write is about to replace.
  virtual void opened(const std::string& /*name*/, VfsFileKind /*kind*/, bool /*created*/) {}
  virtual void writing(const std::string& /*name*/, VfsFileKind /*kind*/, sqlite3_file* /*real*/, const void* /*data*/,
                       int /*n*/, sqlite3_int64 /*offset*/) {}
  virtual void truncating(const std::string& /*name*/, VfsFileKind /*kind*/, sqlite3_file* /*real*/,
                          sqlite3_int64 /*size*/) {}
  virtual void syncing(const std::string& /*name*/, VfsFileKind /*kind*/) {}
  virtual void deleting(const std::string& /*name*/, bool /*sync_folder*/) {}
};

namespace detail {

inline sqlite3_vfs* g_default_vfs = nullptr;
inline sqlite3_vfs g_wrapping_vfs{};
inline VfsObserver* g_observer = nullptr;

// Laid out by SQLite in szOsFile bytes: this header, then the default VFS's file object.
struct WrappedFile {
  sqlite3_file base;
  VfsFileKind kind;
  const char* name;  // SQLite keeps the name it opened with valid until xClose
};

inline sqlite3_file* real(sqlite3_file* f) {
  return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + sizeof(WrappedFile));
}
inline WrappedFile* wrapped(sqlite3_file* f) { return reinterpret_cast<WrappedFile*>(f); }
inline std::string name_of(sqlite3_file* f) { return wrapped(f)->name != nullptr ? wrapped(f)->name : ""; }
inline const sqlite3_io_methods* methods_of(sqlite3_file* f) { return real(f)->pMethods; }

inline int file_close(sqlite3_file* f) { return methods_of(f)->xClose(real(f)); }
inline int file_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  return methods_of(f)->xRead(real(f), buf, n, off);
}
inline int file_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  g_observer->writing(name_of(f), wrapped(f)->kind, real(f), buf, n, off);
  return methods_of(f)->xWrite(real(f), buf, n, off);
}
inline int file_truncate(sqlite3_file* f, sqlite3_int64 size) {
  g_observer->truncating(name_of(f), wrapped(f)->kind, real(f), size);
  return methods_of(f)->xTruncate(real(f), size);
}
inline int file_sync(sqlite3_file* f, int flags) {
  g_observer->syncing(name_of(f), wrapped(f)->kind);
  return methods_of(f)->xSync(real(f), flags);
}
inline int file_size(sqlite3_file* f, sqlite3_int64* size) { return methods_of(f)->xFileSize(real(f), size); }
inline int file_lock(sqlite3_file* f, int level) { return methods_of(f)->xLock(real(f), level); }
inline int file_unlock(sqlite3_file* f, int level) { return methods_of(f)->xUnlock(real(f), level); }
inline int file_reserved(sqlite3_file* f, int* out) { return methods_of(f)->xCheckReservedLock(real(f), out); }
inline int file_control(sqlite3_file* f, int op, void* arg) { return methods_of(f)->xFileControl(real(f), op, arg); }
inline int file_sector_size(sqlite3_file* f) { return methods_of(f)->xSectorSize(real(f)); }
inline int file_characteristics(sqlite3_file* f) { return methods_of(f)->xDeviceCharacteristics(real(f)); }
inline int file_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  if (methods_of(f)->iVersion < 2) {
    return SQLITE_IOERR;
  }
  return methods_of(f)->xShmMap(real(f), region, size, extend, out);
}
inline int file_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  if (methods_of(f)->iVersion < 2) {
    return SQLITE_IOERR;
  }
  return methods_of(f)->xShmLock(real(f), offset, n, flags);
}
inline void file_shm_barrier(sqlite3_file* f) {
  if (methods_of(f)->iVersion >= 2) {
    methods_of(f)->xShmBarrier(real(f));
  }
}
inline int file_shm_unmap(sqlite3_file* f, int remove) {
  if (methods_of(f)->iVersion < 2) {
    return SQLITE_OK;
  }
  return methods_of(f)->xShmUnmap(real(f), remove);
}
inline int file_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
  if (methods_of(f)->iVersion < 3) {
    *out = nullptr;
    return SQLITE_OK;
  }
  return methods_of(f)->xFetch(real(f), off, n, out);
}
inline int file_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  if (methods_of(f)->iVersion < 3) {
    return SQLITE_OK;
  }
  return methods_of(f)->xUnfetch(real(f), off, p);
}

inline const sqlite3_io_methods kWrappingMethods = {
    3,
    file_close,
    file_read,
    file_write,
    file_truncate,
    file_sync,
    file_size,
    file_lock,
    file_unlock,
    file_reserved,
    file_control,
    file_sector_size,
    file_characteristics,
    file_shm_map,
    file_shm_lock,
    file_shm_barrier,
    file_shm_unmap,
    file_fetch,
    file_unfetch,
};

inline VfsFileKind kind_of(int flags) {
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0) {
    return VfsFileKind::Database;
  }
  if ((flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL)) != 0) {
    return VfsFileKind::Journal;
  }
  if ((flags & SQLITE_OPEN_WAL) != 0) {
    return VfsFileKind::Wal;
  }
  return VfsFileKind::Other;
}

inline int vfs_open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
  WrappedFile* w = wrapped(file);
  w->kind = kind_of(flags);
  w->name = name;
  g_observer->opened(name != nullptr ? name : "", w->kind, (flags & SQLITE_OPEN_CREATE) != 0);
  const int rc = g_default_vfs->xOpen(g_default_vfs, name, real(file), flags, out_flags);
  // Without methods on the inner file SQLite must not call ours either (no xClose after a failed open).
  w->base.pMethods = real(file)->pMethods != nullptr ? &kWrappingMethods : nullptr;
  return rc;
}
inline int vfs_delete(sqlite3_vfs*, const char* name, int sync_folder) {
  g_observer->deleting(name, sync_folder != 0);
  return g_default_vfs->xDelete(g_default_vfs, name, sync_folder);
}
inline int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_default_vfs->xAccess(g_default_vfs, name, flags, out);
}
inline int vfs_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_default_vfs->xFullPathname(g_default_vfs, name, n, out);
}
inline void* vfs_dl_open(sqlite3_vfs*, const char* name) { return g_default_vfs->xDlOpen(g_default_vfs, name); }
inline void vfs_dl_error(sqlite3_vfs*, int n, char* out) { g_default_vfs->xDlError(g_default_vfs, n, out); }
inline void (*vfs_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return g_default_vfs->xDlSym(g_default_vfs, handle, symbol);
}
inline void vfs_dl_close(sqlite3_vfs*, void* handle) { g_default_vfs->xDlClose(g_default_vfs, handle); }
inline int vfs_randomness(sqlite3_vfs*, int n, char* out) { return g_default_vfs->xRandomness(g_default_vfs, n, out); }
inline int vfs_sleep(sqlite3_vfs*, int micros) { return g_default_vfs->xSleep(g_default_vfs, micros); }
inline int vfs_current_time(sqlite3_vfs*, double* out) { return g_default_vfs->xCurrentTime(g_default_vfs, out); }
inline int vfs_last_error(sqlite3_vfs*, int n, char* out) {
  return g_default_vfs->xGetLastError(g_default_vfs, n, out);
}
inline int vfs_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_default_vfs->xCurrentTimeInt64(g_default_vfs, out);
}

}  // namespace detail

// Makes the wrapping VFS the default, reporting to `observer` (which outlives the connections opened
// meanwhile); false when the default VFS is too old to wrap or registering failed.
inline bool install_wrapping_vfs(VfsObserver& observer) {
  using namespace detail;
  if (g_default_vfs == nullptr) {
    g_default_vfs = sqlite3_vfs_find(nullptr);
  }
  if (g_default_vfs == nullptr || g_default_vfs->iVersion < 2) {
    return false;
  }
  g_observer = &observer;
  g_wrapping_vfs.iVersion = 2;
  g_wrapping_vfs.szOsFile = static_cast<int>(sizeof(WrappedFile)) + g_default_vfs->szOsFile;
  g_wrapping_vfs.mxPathname = g_default_vfs->mxPathname;
  g_wrapping_vfs.zName = "lpfr-test-wrapping";
  g_wrapping_vfs.xOpen = vfs_open;
  g_wrapping_vfs.xDelete = vfs_delete;
  g_wrapping_vfs.xAccess = vfs_access;
  g_wrapping_vfs.xFullPathname = vfs_full_pathname;
  g_wrapping_vfs.xDlOpen = vfs_dl_open;
  g_wrapping_vfs.xDlError = vfs_dl_error;
  g_wrapping_vfs.xDlSym = vfs_dl_sym;
  g_wrapping_vfs.xDlClose = vfs_dl_close;
  g_wrapping_vfs.xRandomness = vfs_randomness;
  g_wrapping_vfs.xSleep = vfs_sleep;
  g_wrapping_vfs.xCurrentTime = vfs_current_time;
  g_wrapping_vfs.xGetLastError = vfs_last_error;
  g_wrapping_vfs.xCurrentTimeInt64 = vfs_current_time_int64;
  return sqlite3_vfs_register(&g_wrapping_vfs, 1) == SQLITE_OK;
}

// The default VFS as before; connections opened through the wrapping one must be closed first.
inline void uninstall_wrapping_vfs() {
  using namespace detail;
  sqlite3_vfs_unregister(&g_wrapping_vfs);
  if (g_default_vfs != nullptr) {
    sqlite3_vfs_register(g_default_vfs, 1);
  }
  g_observer = nullptr;
}

}  // namespace lpfr::testing
