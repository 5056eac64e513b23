#include <QTimer>
#include <filesystem>
#include <fstream>

#include "ui/window.hpp"
#include "window_test_util.hpp"

using namespace qmtest;
namespace fs = std::filesystem;

TEST_F(WindowTest, ClosingTheWindowLetsTheJobFinishItsFiles) {
  const std::string out = path("closed");
  constexpr int pieces = 8;
  constexpr std::size_t piece = 65536;
  std::atomic<bool> closed{false};
  std::atomic<bool> ran_after_close{false};
  Hooks h = test_hooks();
  h.carve_job = [&](const std::string&, const std::string& dir, auto&&...) -> std::uint64_t {
    std::ofstream f(dir + "/recovered_000001.bin", std::ios::binary);
    std::string block(piece, 'q');
    for (int i = 0; i < pieces; ++i) {
      f.write(block.data(), static_cast<std::streamsize>(block.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    ran_after_close = closed.load();
    return 1;
  };
  int rc = run_window([&](MainWindow& mw) {
    mw.hooks = h;
    mw.carving_tab->src->setText(tmp.path());
    mw.carving_tab->dest->setText(QString::fromStdString(out));
    QTimer::singleShot(0, &mw, [&mw, &closed] {
      mw.reg.at("carve").start->click();
      QTimer::singleShot(60, &mw, [&mw, &closed] {
        closed = true;
        mw.close();
      });
    });
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(ran_after_close);  // the window did not wait for, nor stop, the job
  EXPECT_EQ(fs::file_size(out + "/recovered_000001.bin"), pieces * piece);
}
