#include "frontends/files/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>

namespace retrace::frontends {

namespace fs = std::filesystem;

namespace {

// Six letters and digits nobody else is likely to pick at the same moment.
std::string random_tag() {
    thread_local std::mt19937_64 generator{
        std::random_device{}() ^ static_cast<uint64_t>(::getpid()) << 32 ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string tag(6, ' ');
    for (char& c : tag) c = letters[generator() % (sizeof letters - 1)];
    return tag;
}

// A folder held open, by O_PATH where the system has it (no right to read the folder is
// needed then).
int open_folder(int at, const std::string& path) {
#ifdef O_PATH
    const int descriptor = ::openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0 || errno != EINVAL) return descriptor;
#endif
    return ::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void close_folder(int& descriptor) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
}

// Whether `path` still names the folder held open as `descriptor`.
bool still_there(const std::string& path, int descriptor) {
    struct stat held {
    }, named{};
    return ::fstat(descriptor, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The folder part of a path ("." for a bare name) and the name in it.
void split_path(const fs::path& path, std::string& folder, std::string& leaf) {
    folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
    leaf = path.filename().string();
}

bool is_device_name(const std::string& path) {
    const fs::path parent = fs::path(path).lexically_normal().parent_path();
    const std::string p = parent.string();
    return p == "/dev" || p.rfind("/dev/fd", 0) == 0 || p.rfind("/proc/", 0) == 0 || p == "/proc";
}

} // namespace

std::string output_failure(const std::string& path, const std::string& reason) {
    return "cannot write " + path + ": " + reason;
}

OutputFile::OutputFile(std::string path, std::string named)
    : path_(std::move(path)), named_(std::move(named)) {
    if (named_.empty()) named_ = path_;
    struct stat info {};
    const bool exists = ::stat(path_.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) throw OutputError(output_failure(named_, "is a folder"));
    int fd = -1;
    if ((exists && !S_ISREG(info.st_mode)) || is_device_name(path_)) {
        in_place_ = true;
        temporary_ = path_;
        fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) throw OutputError(output_failure(named_, std::strerror(errno)));
    } else {
        split_path(path_, folder_, leaf_);
        if (leaf_.empty()) throw OutputError(output_failure(named_, "names a folder, not a file"));
        folder_descriptor_ = open_folder(AT_FDCWD, folder_);
        if (folder_descriptor_ < 0) throw OutputError(output_failure(named_, std::strerror(errno)));
        // Exclusively, so that a name another run has just taken is never shared, and a link
        // standing at the name is never followed.
        for (int attempt = 0; fd < 0; ++attempt) {
            const std::string tag = random_tag();
            temporary_ = path_ + "." + tag + ".part";
            temporary_leaf_ = leaf_ + "." + tag + ".part";
            fd = ::openat(folder_descriptor_, temporary_leaf_.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0 && (errno != EEXIST || attempt == 100)) {
                const int error = errno;
                close_folder(folder_descriptor_);
                throw OutputError(output_failure(named_, std::strerror(error)));
            }
        }
    }
    seekable_ = ::lseek(fd, 0, SEEK_CUR) >= 0;
    stream_ = ::fdopen(fd, "wb");
    if (stream_ == nullptr) {
        const int error = errno;
        ::close(fd);
        if (!in_place_) ::unlinkat(folder_descriptor_, temporary_leaf_.c_str(), 0);
        close_folder(folder_descriptor_);
        throw OutputError(output_failure(named_, std::strerror(error)));
    }
    // A file of its own is written in large pieces: the kernel's cost of a write into a file
    // grows with the number of writes more than with the bytes (a 22 MB sound file takes
    // 23 ms in the stream's usual 4 KiB pieces, 6 ms in 256 KiB ones). A device or a pipe
    // keeps the usual buffer, so that what is written reaches a reader soon.
    if (!in_place_) {
        buffer_.reset(new char[file_buffer_bytes]);
        std::setvbuf(stream_, buffer_.get(), _IOFBF, file_buffer_bytes);
    }
}

OutputFile::~OutputFile() {
    if (!done_) discard();
    let_go_of_folder();
}

void OutputFile::let_go_of_folder() {
    close_folder(folder_descriptor_);
}

void OutputFile::close_stream() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
}

void OutputFile::discard() {
    close_stream();
    // Through the folder held open: found wherever the folder has gone.
    if (!done_ && !in_place_) ::unlinkat(folder_descriptor_, temporary_leaf_.c_str(), 0);
    done_ = true;
    let_go_of_folder();
}

void OutputFile::fail(const std::string& reason) {
    discard();
    throw OutputError(output_failure(named_, reason));
}

void OutputFile::fail_errno() {
    fail(errno ? std::strerror(errno) : "write error");
}

void OutputFile::write(const void* data, std::size_t bytes) {
    if (stream_ == nullptr) fail("already closed");
    if (bytes == 0) return;
    errno = 0;
    if (std::fwrite(data, 1, bytes, stream_) != bytes) fail_errno();
}

void OutputFile::hand_over() {
    close_stream();
}

void OutputFile::commit() {
    if (done_) throw OutputError(output_failure(named_, "already closed"));
    if (stream_ != nullptr) {
        errno = 0;
        const bool flushed = std::fflush(stream_) == 0 && !std::ferror(stream_);
        if (!flushed) fail_errno();
        const int closed = std::fclose(stream_);
        stream_ = nullptr;
        if (closed != 0) fail_errno();
    }
    if (!in_place_) {
        // Renamed where it was asked for, or not at all: a folder moved or removed during the
        // run has the temporary file taken out of it.
        if (!still_there(folder_, folder_descriptor_))
            fail("the folder it goes into was moved or removed during the run");
        if (::renameat(folder_descriptor_, temporary_leaf_.c_str(), folder_descriptor_,
                       leaf_.c_str()) != 0)
            fail_errno();
    }
    done_ = true;
    let_go_of_folder();
}

OutputFolder::OutputFolder(std::string path) : path_(std::move(path)) {
    std::error_code ec;
    const auto status = fs::status(path_, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(status))
            throw OutputError(output_failure(path_, "exists and is not a folder"));
        where_ = path_;
        folder_descriptor_ = open_folder(AT_FDCWD, path_);
        if (folder_descriptor_ < 0) throw OutputError(output_failure(path_, std::strerror(errno)));
        return;
    }
    // A folder of its own beside the asked one, given its name when everything is in it.
    const fs::path asked = fs::path(path_).lexically_normal();
    const fs::path base = asked.has_filename() ? asked : asked.parent_path();
    split_path(base, parent_, leaf_);
    parent_descriptor_ = open_folder(AT_FDCWD, parent_);
    if (parent_descriptor_ < 0) throw OutputError(output_failure(path_, std::strerror(errno)));
    for (int attempt = 0;; ++attempt) {
        const std::string tag = random_tag();
        where_ = base.string() + "." + tag + ".part";
        where_leaf_ = leaf_ + "." + tag + ".part";
        if (::mkdirat(parent_descriptor_, where_leaf_.c_str(), 0777) == 0) break;
        if (errno != EEXIST || attempt == 100) {
            const int error = errno;
            close_folder(parent_descriptor_);
            throw OutputError(output_failure(path_, std::strerror(error)));
        }
    }
    created_ = true;
    folder_descriptor_ = open_folder(parent_descriptor_, where_leaf_);
    if (folder_descriptor_ < 0) {
        const int error = errno;
        ::unlinkat(parent_descriptor_, where_leaf_.c_str(), AT_REMOVEDIR);
        close_folder(parent_descriptor_);
        throw OutputError(output_failure(path_, std::strerror(error)));
    }
}

OutputFolder::~OutputFolder() {
    if (!done_) discard();
    close_folder(folder_descriptor_);
    close_folder(parent_descriptor_);
}

std::string OutputFolder::file(const std::string& name) const {
    return (fs::path(where_) / name).string();
}

std::string OutputFolder::named(const std::string& name) const {
    return (fs::path(path_) / name).string();
}

void OutputFolder::discard() {
    if (done_) return;
    done_ = true;
    // Through the folders held open, wherever they have gone.
    if (!created_) {
        for (const std::string& name : written_) ::unlinkat(folder_descriptor_, name.c_str(), 0);
        return;
    }
    // The folder is this run's own: everything in it goes, then the folder.
    const int listing = ::openat(folder_descriptor_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr) {
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(entries)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(entries);
        for (const std::string& name : names) ::unlinkat(folder_descriptor_, name.c_str(), 0);
    } else if (listing >= 0) {
        ::close(listing);
    }
    ::unlinkat(parent_descriptor_, where_leaf_.c_str(), AT_REMOVEDIR);
}

void OutputFolder::commit() {
    if (done_) return;
    const auto fail = [this](const std::string& reason) {
        discard();
        throw OutputError(output_failure(path_, reason));
    };
    // Given its name where it was asked for, whole, or not at all.
    if (!still_there(where_, folder_descriptor_) ||
        (created_ && !still_there(parent_, parent_descriptor_)))
        fail("it, or the folder it is in, was moved or removed during the run");
    size_t missing = 0;
    for (const std::string& name : written_) {
        struct stat info {};
        if (::fstatat(folder_descriptor_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) ++missing;
    }
    if (missing > 0)
        fail(std::to_string(missing) + " of its " + std::to_string(written_.size()) +
             (missing == 1 ? " files was" : " files were") + " removed during the run");
    if (created_ &&
        ::renameat(parent_descriptor_, where_leaf_.c_str(), parent_descriptor_, leaf_.c_str()) != 0)
        fail(std::strerror(errno));
    done_ = true;
    close_folder(folder_descriptor_);
    close_folder(parent_descriptor_);
}

bool is_standard_output(const std::string& path) {
    struct stat named {
    }, out{};
    if (path.empty() || ::stat(path.c_str(), &named) != 0 || ::fstat(1, &out) != 0) return false;
    if (named.st_dev != out.st_dev || named.st_ino != out.st_ino) return false;
    struct stat null {};
    return !(::stat("/dev/null", &null) == 0 && null.st_rdev == named.st_rdev &&
             S_ISCHR(named.st_mode));
}

namespace {

// Two names are the same file when they are the same path once made absolute and normal, or
// when they name one existing file by two paths (a link, a "..").
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::absolute(a, ec).lexically_normal() == fs::absolute(b, ec).lexically_normal())
        return true;
    return fs::equivalent(a, b, ec) && !ec;
}

bool is_dev_null(const std::string& path) {
    std::error_code ec;
    return fs::absolute(path, ec).lexically_normal() == "/dev/null";
}

} // namespace

std::string same_output_twice(const std::vector<NamedOutput>& outputs) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].path.empty()) continue;
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            if (outputs[j].path.empty() || !same_file(outputs[i].path, outputs[j].path)) continue;
            if (is_dev_null(outputs[i].path)) continue;
            return std::string(outputs[i].option) + " and " + outputs[j].option + " both name " +
                   outputs[j].path + "; each output needs a file of its own";
        }
    }
    return {};
}

std::string output_over_input(const NamedOutput& input, const std::vector<NamedOutput>& outputs) {
    if (input.path.empty() || is_dev_null(input.path)) return {};
    for (const NamedOutput& output : outputs) {
        if (output.path.empty() || !same_file(input.path, output.path)) continue;
        return std::string(output.option) + " names " + output.path + ", the file " + input.option +
               " reads; each output needs a file of its own";
    }
    return {};
}

} // namespace retrace::frontends
