// What trying hard to break the program found, each case run against the built program: the
// exit code, the first words it says, and what it must not leave behind.
#include <sys/stat.h>

#include <csignal>
#include <cstring>
#include <sstream>

#include "program.h"

namespace retrace::testing {
namespace {

struct Case {
    const char* what;
    std::string arguments;
    int exit_code;
    std::string said;              // the start of standard error ("" = nothing at all)
    std::vector<std::string> left; // the folder's entries afterwards
};

uint32_t u32_at(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

TEST(Reliability, EachCaseEndsAsItShould) {
    const std::string xm = RETRACE_SOURCE_DIR "/data/soundtrack.xm";
    const std::vector<Case> cases = {
        {"a pipe nobody writes to",
         "--headless --module fifo --wav a.wav",
         1,
         "retrace: fifo: is not a regular file, and nothing came from it for 5 s\n",
         {"fifo"}},
        {"a module from a pipe",
         "--headless --soundtrack --seconds 0.2 --module /dev/fd/3 --wav a.wav 3< '" + xm + "'",
         0,
         "",
         {"a.wav", "fifo"}},
        {"a folder as module",
         "--headless --module . --wav b.wav",
         1,
         "retrace: .: is a folder",
         {"a.wav", "fifo"}},
        {"a text as module",
         "--headless --module '" RETRACE_SOURCE_DIR "/README.md'",
         1,
         "retrace: " RETRACE_SOURCE_DIR
         "/README.md: not a module (neither the show's format nor XM)\n",
         {"a.wav", "fifo"}},
        {"one name for two outputs",
         "--headless --wav x --trace-music ./x",
         2,
         "retrace: --wav and --trace-music both name ./x; each output needs a file of its own",
         {"a.wav", "fifo"}},
        {"the largest memory",
         "--headless --seconds 0.2 --memory-kib 4194304 --wav m.wav",
         0,
         "",
         {"a.wav", "fifo", "m.wav"}},
        {"a show that stops at start-up",
         "--headless --memory-kib 4775 --wav u.wav --log-frames u.csv --frames u",
         1,
         "",
         {"a.wav", "fifo", "m.wav"}},
        {"too little memory for the music",
         "--headless --seconds 0.2 --memory-kib 5000",
         0,
         "retrace: no music: --memory-kib 5000 leaves too little memory for it",
         {"a.wav", "fifo", "m.wav"}},
        {"a card setting naming another port",
         "--headless --seconds 0.2 --env ULTRASND=220,3,3,7,7",
         0,
         "retrace: no music: ULTRASND names port 220, but the card answers at 240\n",
         {"a.wav", "fifo", "m.wav"}},
        {"an incomplete card setting",
         "--headless --seconds 0.2 --env ULTRASND=240",
         0,
         "retrace: no music: the ULTRASND setting names no port",
         {"a.wav", "fifo", "m.wav"}},
        {"silent as asked", "--headless --seconds 0.2 --silent", 0, "", {"a.wav", "fifo", "m.wav"}},
        {"an output that is a folder",
         "--headless --seconds 0.2 --log-frames .",
         1,
         "retrace: cannot write .: is a folder\n",
         {"a.wav", "fifo", "m.wav"}},
    };
    ScratchFolder dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const Case& c : cases) {
        const ProgramRun run = run_retrace(dir.path(), c.arguments);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.what << ": " << run.err;
        if (c.said.empty())
            EXPECT_EQ(run.err, "") << c.what;
        else
            EXPECT_EQ(run.err.substr(0, c.said.size()), c.said) << c.what;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.said.empty() ? 0 : 1)
            << c.what << ": " << run.err;
        EXPECT_EQ(dir.entries(), c.left) << c.what;
    }
    // The largest memory plays the music: the WAV is not silent.
    const std::string wav = read_file(dir / "m.wav");
    ASSERT_GT(wav.size(), 44u);
    EXPECT_NE(wav.find_first_not_of('\0', 44), std::string::npos) << "the music plays with 4 GiB";
}

// A module through a pipe, as bash's <(...) and standard input make it, is read to its end.
TEST(Reliability, AModuleThroughAPipe) {
    ScratchFolder dir;
    const std::string run =
        "'" RETRACE_PROGRAM "' --headless --soundtrack --seconds 0.2 > /dev/null 2>&1 --module ";
    const std::string xm = "'" RETRACE_SOURCE_DIR "/data/soundtrack.xm'";
    const std::string codes =
        shell_output("cd '" + dir.path().string() + "' && bash -c \"" + run + "<(cat " + xm +
                     "); echo \\$?; cat " + xm + " | " + run + "/dev/stdin; echo \\$?\"");
    EXPECT_EQ(codes, "0\n0\n");
}

// Into a pipe the WAV cannot be gone back to: it is written with the streaming sizes, all of
// it, and the run ends well; the show's text stays out of it.
TEST(Reliability, AWavIntoAPipe) {
    ScratchFolder dir;
    const std::string command = "cd '" + dir.path().string() +
                                "' && '" RETRACE_PROGRAM
                                "' --headless --seconds 1 --wav /dev/stdout 2> err | cat > "
                                "piped.wav; echo \\${PIPESTATUS[0]}";
    const std::string code = shell_output("bash -c \"" + command + "\"");
    EXPECT_EQ(code, "0\n") << read_file(dir / "err");
    const std::string wav = read_file(dir / "piped.wav");
    ASSERT_EQ(wav.size(), 44u + 48000 * 4);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(wav, 4), 0xFFFFFFFFu);
    EXPECT_EQ(u32_at(wav, 40), 0xFFFFFFFFu - 36);
}

// Two runs writing the same file at once: each has a temporary file of its own, both end
// well, and the file is one whole WAV (the one renamed last).
TEST(Reliability, TwoRunsWritingOneFile) {
    ScratchFolder dir;
    const std::string run =
        "'" RETRACE_PROGRAM "' --headless --soundtrack --seconds 20 --wav same.wav > /dev/null";
    const std::string codes =
        shell_output("cd '" + dir.path().string() + "' && (" + run + "; echo $? > one) & (cd '" +
                     dir.path().string() + "' && " + run + "; echo $? > two); wait; cd '" +
                     dir.path().string() + "' && cat one two");
    EXPECT_EQ(codes, "0\n0\n");
    const std::string wav = read_file(dir / "same.wav");
    ASSERT_EQ(wav.size(), 44u + 20 * 48000 * 4);
    EXPECT_EQ(u32_at(wav, 40), 20u * 48000 * 4);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"one", "same.wav", "two"}));
}

// The figures a message gives are the real ones: the memory the music needs is the least
// --memory-kib with which it plays (for a module that fits in the music's work area and for
// one that does not), and a module too long to be one is given its own length.
TEST(Reliability, TheFiguresInMessagesAreTheRealOnes) {
    ScratchFolder dir;
    for (const std::string& module :
         {std::string(),
          std::string(RETRACE_SOURCE_DIR "/tests/fuzz_corpus/module/four_channels.mxm"),
          std::string(RETRACE_SOURCE_DIR "/data/soundtrack.xm")}) {
        SCOPED_TRACE(module.empty() ? "the embedded module" : module);
        const std::string song =
            module.empty() ? std::string() : " --soundtrack --module '" + module + "'";
        const ProgramRun short_of =
            run_retrace(dir.path(), "--headless --seconds 0.2 --memory-kib 4776" + song);
        EXPECT_EQ(short_of.exit_code, 0);
        const std::string start = "retrace: no music: --memory-kib 4776 leaves too little memory "
                                  "for it (the music takes ";
        ASSERT_EQ(short_of.err.rfind(start, 0), 0u) << short_of.err;
        const size_t at = short_of.err.find("--memory-kib ", start.size());
        ASSERT_NE(at, std::string::npos) << short_of.err;
        const unsigned least = static_cast<unsigned>(std::stoul(short_of.err.substr(at + 13)));
        EXPECT_EQ(short_of.err.substr(at + 13 + std::to_string(least).size()), " or more)\n");
        const ProgramRun below = run_retrace(dir.path(), "--headless --seconds 0.2 --memory-kib " +
                                                             std::to_string(least - 1) + song);
        EXPECT_NE(below.err.find("--memory-kib " + std::to_string(least) + " or more)"),
                  std::string::npos)
            << below.err;
        const ProgramRun enough =
            run_retrace(dir.path(), "--headless --seconds 1 --wav m.wav --memory-kib " +
                                        std::to_string(least) + song);
        EXPECT_EQ(enough.exit_code, 0);
        EXPECT_EQ(enough.err, "");
        const std::string wav = read_file(dir / "m.wav");
        EXPECT_NE(wav.find_first_not_of('\0', 44), std::string::npos) << "the music plays";
    }

    std::string long_module("MXM\0", 4);
    long_module.resize(30u << 20);
    std::ofstream(dir / "long.mxm", std::ios::binary) << long_module;
    const ProgramRun file = run_retrace(dir.path(), "--headless --module long.mxm");
    EXPECT_EQ(file.exit_code, 1);
    EXPECT_EQ(file.err, "retrace: long.mxm: module is 31457280 bytes, more than the 16 MiB a "
                        "module may take\n");
    // Through a pipe its length is not known, only that it goes on past a module's.
    const std::string piped = shell_output("cd '" + dir.path().string() +
                                           "' && cat long.mxm | '" RETRACE_PROGRAM
                                           "' --headless --module /dev/stdin 2>&1; echo $?");
    EXPECT_EQ(piped, "retrace: /dev/stdin: module is more than the 16 MiB a module may take\n1\n");
}

// Runs `script` with bash in the folder `dir`, with job control on (a background run starts
// with every signal at its default, as from a terminal) and no core files.
std::string run_bash(const ScratchFolder& dir, const std::string& script) {
    const std::filesystem::path file =
        dir.path().parent_path() / (dir.path().filename().string() + ".sh");
    std::ofstream(file) << "cd '" << dir.path().string() << "'\nulimit -c 0\nset -m\n"
                        << script << "\n";
    // The shell's own words on its jobs' ends are not the program's.
    const std::string out = shell_output("bash '" + file.string() + "' 2> /dev/null");
    std::filesystem::remove(file);
    return out;
}

// A 16-bit stereo WAV whose RIFF and data sizes are those of the file: finished, not cut off.
bool wav_complete(const std::filesystem::path& path) {
    const std::string wav = read_file(path);
    return wav.size() > 44 && wav.substr(0, 4) == "RIFF" && u32_at(wav, 4) == wav.size() - 8 &&
           u32_at(wav, 40) == wav.size() - 44;
}

// Every file and folder under `folder`, as paths relative to it, sorted.
std::vector<std::string> everything_under(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        names.push_back(std::filesystem::relative(e.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

bool have_ffmpeg() {
    return std::system("command -v ffmpeg > /dev/null 2>&1") == 0;
}

// A signal from outside, two seconds into a run (all the runs at once, each in a folder of its
// own). SIGHUP (a closed terminal) ends it as SIGTERM does, every output finished; a signal
// whose default ends the program leaves nothing behind and ends it by that signal (the
// shell's 128 + its number); a render keeps nothing either way.
TEST(Reliability, ASignalFromOutsideLeavesOutputsWholeOrNone) {
    struct SignalCase {
        const char* signal;
        int number;
        const char* arguments;
        std::vector<std::string> left; // the folder's entries afterwards
        const char* said;              // standard error
        bool window = false;           // in a window (SDL's dummy drivers), not --headless
    };
    const std::string song = " --soundtrack --seconds 100000 --wav w.wav --log-frames l.csv";
    const std::string show = " --loop --frames f --wav w.wav";
    std::vector<SignalCase> cases = {
        {"HUP", 0, song.c_str(), {"l.csv", "w.wav"}, ""},
        {"HUP", 0, show.c_str(), {"f", "w.wav"}, ""},
        {"TERM", 0, show.c_str(), {"f", "w.wav"}, ""},
        {"QUIT", 128 + SIGQUIT, show.c_str(), {}, "retrace: stopped by SIGQUIT; nothing written\n"},
        {"USR1", 128 + SIGUSR1, song.c_str(), {}, "retrace: stopped by SIGUSR1; nothing written\n"},
        {"USR1", 128 + SIGUSR1, show.c_str(), {}, "retrace: stopped by SIGUSR1; nothing written\n"},
        {"USR2", 128 + SIGUSR2, song.c_str(), {}, "retrace: stopped by SIGUSR2; nothing written\n"},
        {"ALRM", 128 + SIGALRM, song.c_str(), {}, "retrace: stopped by SIGALRM; nothing written\n"},
    };
    // The window takes the same signals, paused or playing: SDL would take only SIGINT and
    // SIGTERM and leave the frame log half-written under its temporary name on the others.
    const char* window = " --silent --log-frames l.csv";
    cases.push_back({"HUP", 0, window, {"l.csv"}, "", true});
    cases.push_back({"INT", 0, window, {"l.csv"}, "", true});
    cases.push_back({"QUIT",
                     128 + SIGQUIT,
                     window,
                     {},
                     "retrace: stopped by SIGQUIT; nothing written\n",
                     true});
    cases.push_back({"USR1",
                     128 + SIGUSR1,
                     window,
                     {},
                     "retrace: stopped by SIGUSR1; nothing written\n",
                     true});
    if (have_ffmpeg()) {
        cases.push_back(
            {"HUP", 130, "--render v.mp4 --quiet", {}, "retrace: stopped; nothing written\n"});
        cases.push_back({"QUIT",
                         128 + SIGQUIT,
                         "--render v.mp4 --quiet",
                         {},
                         "retrace: stopped by SIGQUIT; nothing written\n"});
        cases.push_back({"USR1",
                         128 + SIGUSR1,
                         "--render v.mp4 --quiet",
                         {},
                         "retrace: stopped by SIGUSR1; nothing written\n"});
    }
    ScratchFolder dir;
    std::string script;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string n = std::to_string(i);
        std::filesystem::create_directory(dir / n);
        const std::string platform =
            cases[i].window ? "env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy '" RETRACE_PROGRAM
                              "'"
                            : "'" RETRACE_PROGRAM "' --headless";
        script += "(cd " + n + " && exec " + platform + " " + cases[i].arguments +
                  " > /dev/null 2> ../err" + n + ") &\npid" + n + "=$!\n";
    }
    script += "sleep 2\n";
    for (size_t i = 0; i < cases.size(); ++i)
        script += std::string("kill -") + cases[i].signal + " $pid" + std::to_string(i) + "\n";
    for (size_t i = 0; i < cases.size(); ++i)
        script += "wait $pid" + std::to_string(i) + "; echo $?\n";
    std::istringstream codes(run_bash(dir, script));
    for (size_t i = 0; i < cases.size(); ++i) {
        const SignalCase& c = cases[i];
        const std::string n = std::to_string(i);
        SCOPED_TRACE(std::string("SIG") + c.signal +
                     (c.window ? " in a window" : " during --headless") + c.arguments);
        int code = -1;
        codes >> code;
        EXPECT_EQ(code, c.number);
        EXPECT_EQ(read_file(dir / ("err" + n)), c.said);
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(dir / n))
            left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left);
        if (std::filesystem::exists(dir / n / "w.wav")) {
            EXPECT_TRUE(wav_complete(dir / n / "w.wav"));
        }
        if (std::filesystem::exists(dir / n / "f")) {
            EXPECT_TRUE(std::filesystem::exists(dir / n / "f" / "frame_000001.png"));
        }
    }
}

// A reader that goes (--wav /dev/stdout | head) and a file size limit (ulimit -f) make a write
// fail: said in one line as any failed write is, exit code 1, nothing left of the other
// outputs.
TEST(Reliability, AWriteRefusedBySignalFailsAsAnyWrite) {
    ScratchFolder dir;
    const std::string program = "'" RETRACE_PROGRAM "' --headless --soundtrack --seconds 30 ";
    const std::string codes = run_bash(
        dir, program + "--wav /dev/stdout --log-frames l.csv 2> ../pipe.err | head -c 1000 > " +
                 "/dev/null; echo ${PIPESTATUS[0]}\n(ulimit -f 200; " + program +
                 "--wav big.wav --trace-music t.csv > /dev/null 2> ../size.err; echo $?)");
    EXPECT_EQ(codes, "1\n1\n");
    const std::string piped = read_file(dir.path().parent_path() / "pipe.err");
    // The show's start-up text went to standard error, the WAV taking standard output.
    EXPECT_NE(piped.find("\nretrace: cannot write /dev/stdout: Broken pipe\n"), std::string::npos)
        << piped;
    EXPECT_EQ(read_file(dir.path().parent_path() / "size.err"),
              "retrace: cannot write big.wav: File too large\n");
    std::filesystem::remove(dir.path().parent_path() / "pipe.err");
    std::filesystem::remove(dir.path().parent_path() / "size.err");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// An output's folder moved or removed while the run writes into it: the run does not end
// well (exit code 1, one line) and takes its own files back wherever they have gone; a folder
// that was there keeps what it held. Each case's run goes on in the background while the
// folder is moved or removed, then ends by itself or by SIGTERM (the outputs then finished).
TEST(Reliability, AnOutputFolderMovedOrRemovedDuringTheRun) {
    struct FolderCase {
        const char* what;
        const char* setup;
        const char* arguments;
        const char* meanwhile;         // what is done to the folder, two seconds in
        bool stop;                     // SIGTERM after that (the run would not end by itself)
        const char* said;              // the start of the one line
        std::vector<std::string> left; // what is under the case's folder afterwards, besides
                                       // the folders out, moved and d
    };
    const char* out = "mkdir out";
    const char* kept = "mkdir d && echo mine > d/notes.txt";
    std::vector<FolderCase> cases = {
        {"the outputs' folder moved",
         out,
         "--loop --frames out/f --wav out/w.wav --log-frames out/l.csv",
         "mv out moved",
         false,
         "retrace: cannot write out/",
         {}},
        // rm -rf may lose its race with the run, which then finds frames missing at its end
        // (a run of the whole show) and empties what is left.
        {"the outputs' folder removed",
         out,
         "--frames out/f --wav out/w.wav",
         "rm -rf out 2> /dev/null",
         false,
         "retrace: cannot write out/",
         {}},
        {"the WAV's folder moved",
         out,
         "--soundtrack --seconds 100000 --wav out/w.wav --trace-music out/t.csv",
         "mv out moved",
         true,
         "retrace: cannot write out/",
         {}},
        {"a frames folder that was there, moved",
         kept,
         "--loop --frames d",
         "mv d moved",
         false,
         "retrace: cannot write d/frame_",
         {"moved/notes.txt"}},
        {"frames removed from a frames folder that was there",
         kept,
         "--loop --frames d",
         "rm d/frame_00000*",
         true,
         "retrace: cannot write d: 9 of its ",
         {"d/notes.txt"}},
    };
    if (have_ffmpeg())
        cases.push_back({"a render's folder moved",
                         out,
                         "--render out/v.mp4 --seconds 40 --quiet",
                         "mv out moved",
                         false,
                         "retrace: cannot write out/v.mp4: the folder it goes into was moved or "
                         "removed during the run",
                         {}});
    ScratchFolder dir;
    std::string script;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string n = std::to_string(i);
        // The run takes the place of the job's shell, so that the signal reaches it.
        script += "mkdir " + n + "\n(cd " + n + " && " + cases[i].setup + " && exec '" +
                  RETRACE_PROGRAM "' --headless " + cases[i].arguments + " > /dev/null 2> ../err" +
                  n + ") &\npid" + n + "=$!\n";
    }
    script += "sleep 2\n";
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string n = std::to_string(i);
        script += std::string("(cd ") + n + " && " + cases[i].meanwhile + ")\n";
        if (cases[i].stop) script += "kill -TERM $pid" + n + "\n";
    }
    for (size_t i = 0; i < cases.size(); ++i)
        script += "wait $pid" + std::to_string(i) + "; echo $?\n";
    std::istringstream codes(run_bash(dir, script));
    for (size_t i = 0; i < cases.size(); ++i) {
        const FolderCase& c = cases[i];
        const std::string n = std::to_string(i);
        SCOPED_TRACE(c.what);
        int code = -1;
        codes >> code;
        EXPECT_EQ(code, 1);
        const std::string said = read_file(dir / ("err" + n));
        EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        std::vector<std::string> left = everything_under(dir / n);
        std::erase_if(left, [](const std::string& name) {
            return name == "out" || name == "moved" || name == "d";
        });
        EXPECT_EQ(left, c.left);
    }
}

} // namespace
} // namespace retrace::testing
