#include "frontends/files/video_export.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "frontends/files/rgb.h"
#include "frontends/files/worker_queue.h"

extern char** environ;

namespace retrace::frontends {

namespace {

// Writes all of `bytes`; false when the reader has gone (EPIPE) or another error.
bool write_all(int fd, const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(fd, p, bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

std::string extension_of(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Moves a pipe end above the three standard descriptors and ffmpeg's fd 3, so the child's
// dup2 onto 0 and 3 never meets one of them.
int high_descriptor(int fd) {
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    return moved;
}

// The last line ffmpeg wrote to its log, for the message when it fails.
std::string last_log_line(std::FILE* log) {
    std::string text;
    char buffer[4096];
    std::rewind(log);
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, log)) > 0;) {
        text.append(buffer, n);
        if (text.size() > 65536) text.erase(0, text.size() - 4096); // only the end matters
    }
    std::string last;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
        start = end + 1;
    }
    while (!last.empty() && last.back() == '\r') last.pop_back();
    return last;
}

} // namespace

bool video_container(const VideoSettings& settings, VideoContainer& out, std::string& error) {
    const std::string ext = extension_of(settings.path);
    if (ext == ".mp4")
        out = VideoContainer::mp4;
    else if (ext == ".mkv")
        out = VideoContainer::mkv;
    else if (ext == ".webm")
        out = VideoContainer::webm;
    else {
        error = "cannot tell the video format of " + settings.path +
                ": the name must end in .mp4, .mkv or .webm";
        return false;
    }
    if (settings.lossless && out != VideoContainer::mkv) {
        error = "--lossless needs a .mkv file (got " + settings.path + ")";
        return false;
    }
    // yuv420p halves the chroma both ways: H.264 and VP9 want even sizes.
    if (!settings.lossless && (settings.width % 2 || settings.height % 2)) {
        error = "the video size " + std::to_string(settings.width) + "x" +
                std::to_string(settings.height) + " must be even both ways (or use --lossless)";
        return false;
    }
    return true;
}

std::string find_ffmpeg() {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string dirs = path;
    size_t start = 0;
    while (start <= dirs.size()) {
        const size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/ffmpeg";
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

std::vector<std::string> ffmpeg_arguments(const VideoSettings& settings, VideoContainer container,
                                          const std::string& output) {
    const std::string fps = std::to_string(settings.fps);
    const std::string size = std::to_string(settings.width) + ":" + std::to_string(settings.height);
    std::vector<std::string> args = {"-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-nostdin",
                                     "-y",
                                     "-f",
                                     "rawvideo",
                                     "-pix_fmt",
                                     "rgb24",
                                     "-video_size",
                                     std::to_string(page_width) + "x" + std::to_string(page_height),
                                     "-framerate",
                                     fps,
                                     "-i",
                                     "pipe:0",
                                     "-f",
                                     "s16le",
                                     "-ar",
                                     "48000",
                                     "-ac",
                                     "2",
                                     "-i",
                                     "pipe:3",
                                     "-map",
                                     "0:v",
                                     "-map",
                                     "1:a"};
    auto add = [&args](std::initializer_list<const char*> more) {
        for (const char* a : more) args.emplace_back(a);
    };
    if (settings.lossless) {
        args.insert(args.end(), {"-vf", "scale=" + size + ":flags=neighbor"});
        // The fastest preset: a lossless stream is large whatever the preset, and the
        // nearest-neighbour blocks compress well at any of them.
        add({"-c:v", "libx264rgb", "-qp", "0", "-preset", "ultrafast", "-pix_fmt", "rgb24", "-c:a",
             "flac"});
    } else {
        // BT.709 in limited range, tagged as such, which is what players assume at these sizes.
        args.insert(
            args.end(),
            {"-vf", "scale=" + size +
                        ":flags=neighbor:out_color_matrix=bt709:out_range=tv,format=yuv420p"});
        add({"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
             "-color_range", "tv"});
        if (container == VideoContainer::webm) {
            add({"-c:v", "libvpx-vp9", "-crf", "30", "-b:v", "0", "-deadline", "realtime",
                 "-cpu-used", "8", "-row-mt", "1", "-c:a", "libopus", "-b:a", "192k"});
        } else {
            // "superfast": on 40 s of the show it encoded 2.6 times faster than "veryfast"
            // for a 16% larger file at the same quality (PSNR 48 dB against the exact picture
            // at CRF 18); "ultrafast" was no faster here and twice the size.
            add({"-c:v", "libx264", "-preset", "superfast", "-crf", "18", "-c:a", "aac", "-b:a",
                 "192k"});
        }
    }
    if (container == VideoContainer::mp4)
        add({"-movflags", "+faststart", "-f", "mp4"});
    else if (container == VideoContainer::webm)
        add({"-f", "webm"});
    else
        add({"-f", "matroska"});
    args.push_back(output);
    return args;
}

// A pipe's writer: writes queued blocks on a thread of its own while the show thread goes on.
// The picture's queue is bounded (the encoder is slower than the show, and a whole show of
// frames would not fit in memory); the sound's is not, so the show thread never waits for
// ffmpeg to read sound while ffmpeg waits for the show to make it, whichever input ffmpeg
// reads first.
struct VideoExport::PipeWriter {
    PipeWriter(int descriptor, size_t capacity_blocks)
        : fd(descriptor), blocks(
                              1, capacity_blocks, [this](Block& block) { write(block); },
                              [this](Block&& block) { keep(std::move(block.bytes)); }) {}
    ~PipeWriter() { stop(); }

    // A buffer for the next block: one written before, its pages already faulted in.
    std::vector<uint8_t> buffer() {
        if (spare.empty()) return {};
        std::vector<uint8_t> bytes = std::move(spare.back());
        spare.pop_back();
        return bytes;
    }

    // Queues a block (waiting while a bounded queue is full); false once a write has failed.
    bool push(std::vector<uint8_t> bytes) { return queue(Block{std::move(bytes), false}); }
    // The stream ends after what is queued: the thread closes its own pipe, so that ffmpeg
    // sees this stream end while the other one may still be written.
    void end() { queue(Block{{}, true}); }
    // Waits until the queue is written and the pipe closed; false when a write failed.
    bool join() {
        try {
            blocks.finish();
        } catch (const Broken&) {
            failed = true;
        }
        stop();
        return !failed;
    }
    // What is queued is dropped, the block being written finished (ffmpeg gone or stopped, it
    // fails at once), and the pipe closed.
    void stop() {
        blocks.stop();
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    struct Block {
        std::vector<uint8_t> bytes;
        bool close = false;
    };
    struct Broken {}; // ffmpeg has gone: finish() and add_frame say why, from its log

    bool queue(Block block) {
        if (failed) return false;
        try {
            blocks.push(std::move(block));
        } catch (const Broken&) {
            failed = true;
        }
        return !failed;
    }
    void keep(std::vector<uint8_t> bytes) {
        if (spare.size() < 4 && bytes.capacity() > 0) spare.push_back(std::move(bytes));
    }
    void write(const Block& block) {
        if (block.close) {
            ::close(fd);
            fd = -1;
        } else if (!write_all(fd, block.bytes.data(), block.bytes.size())) {
            throw Broken{};
        }
    }

    int fd;
    bool failed = false;
    std::vector<std::vector<uint8_t>> spare; // written blocks' buffers
    WorkerQueue<Block> blocks;               // last: its thread writes to fd
};

VideoExport::VideoExport(const VideoSettings& settings, const std::string& ffmpeg)
    : settings_(settings) {
    VideoContainer container{};
    std::string error;
    if (!video_container(settings_, container, error)) throw std::runtime_error(error);
    // The video's own name is taken first: a folder that takes no file (read-only, missing,
    // full) is said once here, naming the file asked for, before ffmpeg would say it again.
    file_ = std::make_unique<OutputFile>(settings_.path);
    file_->hand_over();

    int video[2], sound[2];
    if (pipe2(video, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    if (pipe2(sound, O_CLOEXEC) != 0) {
        ::close(video[0]);
        ::close(video[1]);
        throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    for (int* fd : {&video[0], &video[1], &sound[0], &sound[1]}) *fd = high_descriptor(*fd);
    // ffmpeg's messages go to a file without a name, read back when it fails.
    log_ = std::tmpfile();
    if (log_ == nullptr) {
        const std::string reason = std::strerror(errno);
        for (int fd : {video[0], video[1], sound[0], sound[1]}) ::close(fd);
        throw std::runtime_error("cannot make a file for ffmpeg's messages: " + reason);
    }
    const int log_fd = fileno(log_);

    std::vector<std::string> args = ffmpeg_arguments(settings_, container, file_->temporary());
    args.insert(args.begin(), ffmpeg);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, video[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
    posix_spawn_file_actions_adddup2(&actions, sound[0], 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // ffmpeg in a process group of its own: Ctrl+C on the terminal reaches only retrace,
    // which stops the render and ffmpeg with it.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    const int spawned =
        posix_spawn(&pid_, ffmpeg.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(video[0]);
    ::close(sound[0]);
    if (spawned != 0) {
        pid_ = -1;
        ::close(video[1]);
        ::close(sound[1]);
        std::fclose(log_);
        log_ = nullptr;
        throw std::runtime_error("cannot start " + ffmpeg + ": " + std::strerror(spawned));
    }
    // SIGPIPE would end the program when ffmpeg stops reading; while the export runs, a
    // write to a closed pipe fails with EPIPE instead and is reported.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous_sigpipe_);
    // Two seconds of pictures may wait for the encoder.
    picture_ = std::make_unique<PipeWriter>(video[1], 2 * settings_.fps);
    sound_ = std::make_unique<PipeWriter>(sound[1], WorkerQueue<PipeWriter::Block>::unbounded);
}

VideoExport::~VideoExport() {
    if (!finished_) {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        stop_encoder();
    }
    if (log_ != nullptr) std::fclose(log_);
    sigaction(SIGPIPE, &previous_sigpipe_, nullptr);
}

void VideoExport::stop_encoder() {
    for (auto* writer : {picture_.get(), sound_.get()}) {
        if (writer) writer->stop();
    }
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

std::string VideoExport::failure(const std::string& what) const {
    std::string said = log_ ? last_log_line(log_) : std::string{};
    // ffmpeg names the file it writes, the temporary one: the user asked for the other.
    const std::string& temporary = file_->temporary();
    for (size_t at; !temporary.empty() && (at = said.find(temporary)) != std::string::npos;)
        said.replace(at, temporary.size(), settings_.path);
    return what + (said.empty() ? std::string{} : ": " + said);
}

void VideoExport::add_frame(const Pixel* picture) {
    std::vector<uint8_t> rgb = picture_->buffer();
    rgb.resize(rgb_frame_bytes);
    uint8_t* out = rgb.data();
    for (size_t i = 0; i < page_pixels; ++i) {
        const Rgb888 c = widen_rgb565(picture[i]);
        out[3 * i + 0] = c.r;
        out[3 * i + 1] = c.g;
        out[3 * i + 2] = c.b;
    }
    if (!picture_->push(std::move(rgb))) {
        // ffmpeg has gone: its ending says why.
        for (auto* writer : {picture_.get(), sound_.get()}) writer->stop();
        const std::string problem = wait_for_encoder();
        finished_ = true;
        file_->discard();
        throw std::runtime_error(
            problem.empty() ? "ffmpeg stopped reading while encoding " + settings_.path : problem);
    }
    ++frames_;
}

void VideoExport::add_samples(const int16_t* samples, size_t frames) {
    if (frames == 0) return;
    const auto* bytes = reinterpret_cast<const uint8_t*>(samples);
    std::vector<uint8_t> block = sound_->buffer();
    block.assign(bytes, bytes + 4 * frames);
    sound_->push(std::move(block));
}

std::string VideoExport::wait_for_encoder() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (WIFSIGNALED(status)) {
        return "ffmpeg was killed by signal " + std::to_string(WTERMSIG(status)) +
               " while encoding " + settings_.path;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return failure("ffmpeg failed to encode " + settings_.path);
    return {};
}

void VideoExport::finish() {
    if (finished_) return;
    // Both pipes are ended before either is waited for: ffmpeg may be waiting for the end of
    // one before it reads the rest of the other. The sound's first, as its queue never makes
    // the caller wait; the pictures' may, until ffmpeg reads.
    sound_->end();
    picture_->end();
    const bool picture_ok = picture_->join();
    const bool sound_ok = sound_->join();
    std::string problem = wait_for_encoder();
    finished_ = true;
    if (!problem.empty()) {
    } else if (!picture_ok || !sound_ok) {
        problem = failure("ffmpeg stopped reading the " +
                          std::string(picture_ok ? "sound" : "pictures") + " of " + settings_.path);
    }
    if (!problem.empty()) {
        file_->discard();
        throw std::runtime_error(problem);
    }
    file_->commit();
}

} // namespace retrace::frontends
