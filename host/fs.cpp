// The file-system layer over POSIX.
#include "host/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "codec/deflate.h"

namespace kel::host::fs {

int open_read(const std::string& path) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    return fd;
}

i64 known_size(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return -1;
    return i64(st.st_size);
}

i64 read_at(int fd, u8* buf, u64 n, u64 offset) {
    u64 done = 0;
    while (done < n) {
        // Large reads in pieces the kernel takes whole (it caps one read near 2 GiB).
        size_t want = size_t(std::min<u64>(n - done, u64(1) << 30));
        ssize_t r = ::pread(fd, buf + done, want, off_t(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        done += u64(r);
    }
    return i64(done);
}

bool read_stream(int fd, u64 skip, i64 limit, std::vector<u8>& out) {
    std::vector<u8> chunk(1 << 16);
    for (;;) {
        if (limit >= 0 && i64(out.size()) >= limit) return true;
        ssize_t r = ::read(fd, chunk.data(), chunk.size());
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) return true;
        size_t from = 0;
        if (skip) {
            from = size_t(std::min<u64>(skip, u64(r)));
            skip -= from;
        }
        size_t take = size_t(r) - from;
        if (limit >= 0) take = std::min<size_t>(take, size_t(limit - i64(out.size())));
        out.insert(out.end(), chunk.data() + from, chunk.data() + from + take);
    }
}

void close_fd(int fd) { ::close(fd); }

void prepare_large_buffer(void* p, u64 n) {
    constexpr uintptr_t HUGE = uintptr_t(2) << 20;
    uintptr_t start = (uintptr_t(p) + HUGE - 1) & ~(HUGE - 1);
    uintptr_t end = (uintptr_t(p) + n) & ~(HUGE - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    // The pages are not populated ahead of the read: the read's own faults take each large
    // page just before the copy fills it, while its zeroing is still in the cache. Taking
    // the whole buffer first (MADV_POPULATE_WRITE) zeroed it all in a pass of its own: a
    // 1 GiB binary copy took 0.75-1.1 s of CPU against 0.55-0.6 s (medians of turns on a
    // loaded machine; the best turns were the same).
}

namespace {
// The inflater's large outputs get large pages too; codec/ cannot ask the OS itself.
struct LargeOutputInstaller {
    LargeOutputInstaller() { codec::g_prepare_large_output = [](void* p, size_t n) { prepare_large_buffer(p, n); }; }
} g_large_output_installer;
}  // namespace

int open_write(const std::string& path, bool keep) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (keep ? 0 : O_TRUNC);
    int fd;
    do fd = ::open(path.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

bool seek_to(int fd, u64 offset) { return ::lseek(fd, off_t(offset), SEEK_SET) >= 0; }
bool seek_end(int fd) { return ::lseek(fd, 0, SEEK_END) >= 0; }

bool write_all(int fd, const u8* data, u64 n) {
    // In pieces of the size cat writes: one huge write makes the kernel build the file's
    // cache from large folios, whose fresh memory was measured several times slower to
    // fill than the small pieces (2 s against 0.3 s for 1 GiB on a virtual machine).
    constexpr u64 PIECE = u64(128) << 10;
    while (n) {
        size_t want = size_t(std::min<u64>(n, PIECE));
        ssize_t w = ::write(fd, data, want);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= u64(w);
    }
    return true;
}

bool close_checked(int fd) { return ::close(fd) == 0 || errno == EINTR; }
bool last_error_is_too_large() { return errno == EFBIG || errno == EINVAL; }

bool list_dir(const std::string& path, std::vector<DirEntry>& out) {
    int dfd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    DIR* d = ::fdopendir(dfd);
    if (!d) {
        ::close(dfd);
        return false;
    }
    out.clear();
    while (dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
        bool dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
            struct stat st;
            dir = ::fstatat(dfd, n, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        out.push_back({n, dir});
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return true;
}

bool make_dir(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool private_dir(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
bool remove_dir(const std::string& path) { return ::rmdir(path.c_str()) == 0; }
bool remove_file(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool rename_replace(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool rename_no_replace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace flag: look first (a narrow race, never a
    // replacement that the caller could see coming).
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool status(const std::string& path, Status& out) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    out.size = u64(st.st_size);
    out.is_dir = S_ISDIR(st.st_mode);
    out.is_regular = S_ISREG(st.st_mode);
    out.mtime_seconds = i64(st.st_mtim.tv_sec);
    out.mtime_nanoseconds = i32(st.st_mtim.tv_nsec);
    return true;
}

}  // namespace kel::host::fs
