// One output file of a run (a PNG, the WAV, the frame log, the music trace, an exported
// table, the video). Its bytes go to a temporary file beside the asked name, created
// exclusively under a name of its own (two runs writing the same file never share one), and
// the file takes the asked name only when it is complete; without commit() the temporary file
// is removed, so a failed or interrupted run leaves nothing half-written under the asked name.
//
// Devices are written in place: a name in /dev or /proc (/dev/null, /dev/full, /dev/stdout)
// or any existing name that is not a regular file (a pipe): renaming over it would replace the
// device by a plain file, and the bytes are meant for the device.
//
// The folder a file goes into is held open from the start: the temporary file is made, renamed
// and removed through it, so that it is found again wherever the folder has gone. A folder
// that is no longer where it was asked for (moved or removed during the run) takes no file:
// commit() removes the temporary file from it and fails.
//
// Every failure says the same thing the same way: "cannot write NAME: REASON", NAME being the
// name the user gave, never the temporary one.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace retrace::frontends {

struct OutputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The one message shape of a failed output.
std::string output_failure(const std::string& path, const std::string& reason);

class OutputFile {
  public:
    // Creates the temporary file (or opens the device); throws OutputError when it cannot.
    // `named` is the name messages give, when it is not `path` (a file of an OutputFolder
    // that is still under its temporary name).
    explicit OutputFile(std::string path, std::string named = {});
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    const std::string& path() const { return path_; }
    // Where the bytes go until commit(): the temporary file, or the device itself.
    const std::string& temporary() const { return temporary_; }
    // False for a pipe or a terminal: what is written cannot be gone back to.
    bool seekable() const { return seekable_; }
    // The open stream (null once committed, discarded or handed over).
    std::FILE* stream() const { return stream_; }

    // Writes all bytes or throws OutputError (the temporary file is removed then).
    void write(const void* data, std::size_t bytes);
    // For a writer outside this process (the encoder writes the temporary file itself):
    // closes this process's stream; the name stays reserved and commit() still renames it.
    void hand_over();
    // Flushes, closes and gives the file its name; throws OutputError on any failure.
    void commit();
    // Removes the temporary file (a device is left as it is).
    void discard();
    // Discards and throws OutputError with `reason`.
    [[noreturn]] void fail(const std::string& reason);
    // Discards and throws OutputError with the reason errno gives.
    [[noreturn]] void fail_errno();

  private:
    static constexpr std::size_t file_buffer_bytes = 256 * 1024;
    void close_stream();
    void let_go_of_folder();
    std::string path_;
    std::string named_;
    std::string temporary_;
    std::string folder_;         // the folder the file goes into, as asked ("." for none)
    int folder_descriptor_ = -1; // that folder, held from the start
    std::string leaf_;           // the file's name in it
    std::string temporary_leaf_; // and the temporary file's
    std::FILE* stream_ = nullptr;
    std::unique_ptr<char[]> buffer_; // the stream's, outliving it
    bool in_place_ = false;
    bool seekable_ = true;
    bool done_ = false;
};

// A folder of outputs (--frames, --export-assets): the asked folder itself when it exists,
// or, when it does not, a temporary folder beside it, renamed by commit(). Without commit()
// the files written by this run are removed, and the temporary folder with them; a folder
// that was there keeps what it held. Throws OutputError naming the folder. As for a file, the
// folders are held open from the start: commit() fails, and takes this run's files back
// wherever they have gone, when the folder is no longer where it was asked for or a file
// written into it is missing (removed during the run).
class OutputFolder {
  public:
    explicit OutputFolder(std::string path);
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();

    const std::string& path() const { return path_; }
    // Where a file of the folder is written now, and its name once the folder has its own.
    std::string file(const std::string& name) const;
    std::string named(const std::string& name) const;
    // A file of this run, to be taken back if the run fails.
    void written(const std::string& name) { written_.push_back(name); }
    void commit();
    void discard();

  private:
    std::string path_;
    std::string where_;
    bool created_ = false;
    bool done_ = false;
    std::vector<std::string> written_;
    std::string parent_;         // the folder the created one is made in
    std::string leaf_;           // the asked folder's name in it
    std::string where_leaf_;     // and the created one's
    int parent_descriptor_ = -1; // held, when the folder is created
    int folder_descriptor_ = -1; // the folder written into, held
};

// True when `path` is the program's standard output (/dev/stdout, or the file or pipe it goes
// to), other than /dev/null: the show's own text must then go elsewhere.
bool is_standard_output(const std::string& path);

// The outputs of one run by option: a one-line message when two of them name the same file
// (which would leave one written over the other), empty otherwise. /dev/null may be named
// by any number.
struct NamedOutput {
    const char* option;
    std::string path;
};
std::string same_output_twice(const std::vector<NamedOutput>& outputs);

// A one-line message when an output names the file an input is read from (--module's), which
// the output's file would replace at the end of the run; empty otherwise.
std::string output_over_input(const NamedOutput& input, const std::vector<NamedOutput>& outputs);

} // namespace retrace::frontends
