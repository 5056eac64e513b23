/*
 * Runs the built binary QM_BIN as a child process and checks its exit status, standard output and
 * standard error. run_cli builds a shell command from single-quoted arguments with stderr
 * redirected to a file, reads stdout through popen and then reads the stderr file back. The tests
 * cover the usage text, parsing of kinds and size limits, a failing job, and SIGINT, which is sent
 * through posix_spawn and a pipe so it arrives while the scan runs.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <string>

#include "mem_source.hpp"
#include "source/paths.hpp"

using namespace quellmark;
using qmtest::put;

namespace {

struct CliRun {
  int status;
  std::string out, err;
};

// Wraps s in single quotes for the shell; each embedded quote becomes close-quote, escaped quote,
// reopen, so it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

CliRun run_cli(const std::vector<std::string>& args, const std::filesystem::path& dir) {
  std::string cmd = quote(QM_BIN);
  for (auto& a : args) cmd += " " + quote(a);
  auto err_file = dir / "stderr.txt";
  // Stderr goes to a file so it cannot mix with stdout in the pipe and each stream can be checked
  // on its own.
  cmd += " 2>" + quote(err_file.string());
  CliRun r;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  // A child ended by a signal is given status -1.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  Bytes e = qmtest::read_file(err_file);
  r.err.assign(e.begin(), e.end());
  return r;
}


}  // namespace

TEST(Cli, UsageWithFewerThanThreeArguments) {
  qmtest::TempDir d("cli_usage");
  // --help is a single argument, so it takes the same usage path as any call with too few
  // arguments.
  for (auto args : {std::vector<std::string>{"--help"}, {"a"}, {"a", "b"}}) {
    CliRun r = run_cli(args, d.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("CLI carving: ") + QM_BIN +
                         " <src> <out> <jenis,koma> [minMB] [maxMB]\n"
                         "   jenis: jpg png bmp gif pdf docx mp4 avi mkv wav\n");
  }
}

TEST(Cli, KindsSizesAndProgressLines) {
  qmtest::TempDir d("cli_kinds");
  Bytes image = qmtest::filler(100);
  // 3 * 1048576 / 2 bytes shows as 1.5 MB in the binary units the output uses.
  Bytes b = qmtest::bmp_file(3 * 1048576 / 2);  // exactly 1.5 MB
  image.insert(image.end(), b.begin(), b.end());
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 2, 0, 0x3B};
  image.insert(image.end(), gif.begin(), gif.end());
  qmtest::write_file(d.path / "img.bin", image);
  const std::string src = path_utf8(d.path / "img.bin");

  // Pieces are trimmed and lower-cased; empty pieces and unknown kinds are dropped.
  CliRun r = run_cli({src, path_utf8(d.path / "o1"), " BMP , png,,jpeg"}, d.path);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "  Mulai memindai... 0.0 B/1.5 MB (0.0%) found=0\n"
            "  Ditemukan Foto BMP: recovered_000001.bmp (1.5 MB) 0.0 B/1.5 MB (0.0%) found=1\n"
            "  Selesai. Total 1 file. 1.5 MB/1.5 MB (100.0%) found=1\n"
            "Selesai. 1 file -> " + path_utf8(d.path / "o1") + "\n");

  struct {
    std::vector<std::string> limits;
    int status;
    const char* last_line;
  } cases[] = {
      {{"1.5"}, 0, "Selesai. 1 file -> "},          // minimum equal to the BMP
      {{" 1.6 "}, 0, "Selesai. 0 file -> "},
      {{"0", "-1"}, 0, "Selesai. 0 file -> "},      // negative maximum: nothing passes
      {{"0", "1e0"}, 0, "Selesai. 1 file -> "},     // the GIF only
      {{"1,5"}, 1, nullptr},                        // comma is no decimal point here
      {{"0", "x"}, 1, nullptr},
      {{"0", ""}, 1, nullptr},
  };
  int i = 0;
  for (auto& c : cases) {
    auto out = d.path / ("o" + std::to_string(10 + i++));
    std::vector<std::string> args = {src, path_utf8(out), "bmp,gif"};
    args.insert(args.end(), c.limits.begin(), c.limits.end());
    CliRun k = run_cli(args, d.path);
    EXPECT_EQ(k.status, c.status) << c.limits[0];
    if (c.last_line) {
      EXPECT_NE(k.out.find(std::string(c.last_line) + path_utf8(out) + "\n"), std::string::npos) << k.out;
    } else {
      EXPECT_FALSE(k.err.empty());
      EXPECT_FALSE(std::filesystem::exists(out)) << "no job may start";
    }
  }
}

TEST(Cli, FailedJobEndsWithStatusOne) {
  qmtest::TempDir d("cli_fail");
  CliRun r = run_cli({path_utf8(d.path / "missing.img"), path_utf8(d.path / "o"), "jpg"}, d.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("missing.img"), std::string::npos);
  EXPECT_EQ(r.out.find("Selesai."), std::string::npos);
}

// Ctrl+C ends the scan in order: the job reports that it stopped and its total, the final line
// follows, and the exit status is 0.
TEST(Cli, InterruptEndsTheJobInOrder) {
  qmtest::TempDir d("cli_sigint");
  auto src = d.path / "big.img";
  { std::ofstream o(src); }
  std::filesystem::resize_file(src, 64ull << 30);  // sparse: long enough to be interrupted
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's stdout goes into the pipe, and its copy of the read end is closed so it holds only
  // the write side.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::string out = path_utf8(d.path / "o");
  std::string s = path_utf8(src);
  const char* argv[] = {QM_BIN, s.c_str(), out.c_str(), "jpg", nullptr};
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, QM_BIN, &fa, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes its write end, otherwise read would never return 0 after the child exits.
  close(fds[1]);
  std::string text;
  char buf[4096];
  bool sent = false;
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // SIGINT is sent only once the start message shows that the scan is under way, and it is sent
    // once only.
    if (!sent && text.find("Mulai memindai...") != std::string::npos) {
      kill(pid, SIGINT);
      sent = true;
    }
  }
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st)) << text;
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_NE(text.find("  Dihentikan. "), std::string::npos) << text;
  EXPECT_NE(text.find("  Selesai. Total 0 file. "), std::string::npos) << text;
  EXPECT_NE(text.find("Selesai. 0 file -> " + out + "\n"), std::string::npos) << text;
}
