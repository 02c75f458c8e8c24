/*
 * Puts the splash on a bare 960 by 600 host widget and judges it by its pixels and its state. One
 * test moves the clock by hand and grabs a frame at each chosen moment, while the others let it
 * run in real time or end it with a click. Whichever way it ends, onFinished must have fired
 * exactly once.
 */
#include "ui/shell/splash.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include "hit_list_env.h"
#include "ui/common/theme.h"

namespace {

using tf::ui::Splash;

// How many pixels of the image are close to `c`.
int pixelsNear(const QImage& img, QColor c) {
  // Samples every second pixel both ways, about a quarter of the image, so the counts are samples,
  // not areas. The channel differences are summed: 10 + 10 + 9 = 29 counts as near, 10 + 10 + 10
  // doesn't.
  int n = 0;
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2) {
      const QColor p = img.pixelColor(x, y);
      if (std::abs(p.red() - c.red()) + std::abs(p.green() - c.green()) +
              std::abs(p.blue() - c.blue()) <
          30)
        ++n;
    }
  return n;
}

struct SplashFixture : ::testing::Test {
  SplashFixture() {
    host.resize(960, 600);
    splash = new Splash(&host);
    splash->onFinished = [this] { ++finished; };
  }
  // Declared before host because members are built in order and a QWidget needs the application to
  // exist.
  QApplication& app = tf::uitest::shellApp();
  QWidget host;
  // Owned by host as its parent, so the fixture doesn't delete it.
  Splash* splash;
  int finished = 0;
};

TEST_F(SplashFixture, DrawsTheCurveThePunchAndTheWordmarkThenEnds) {
  tf::uitest::showActive(host);
  splash->start();
  splash->setClock(0);
  const QImage blank = splash->grab().toImage();
  EXPECT_EQ(pixelsNear(blank, tf::ui::theme::AMBER), 0);

  splash->setClock(0.9);  // the curve is drawing in
  const int curve = pixelsNear(splash->grab().toImage(), tf::ui::theme::AMBER);
  EXPECT_GT(curve, 100);

  const int background = pixelsNear(splash->grab().toImage(), tf::ui::theme::BACKGROUND);
  splash->setClock(1.25);  // the punch's flash lightens the whole canvas
  EXPECT_LT(pixelsNear(splash->grab().toImage(), tf::ui::theme::BACKGROUND), background / 10);

  splash->setClock(2.0);  // the whole curve, and the wordmark up
  const QImage late = splash->grab().toImage();
  EXPECT_GT(pixelsNear(late, tf::ui::theme::AMBER), curve);
  EXPECT_GT(pixelsNear(late, tf::ui::theme::TEXT), 50);
  EXPECT_TRUE(splash->active());
  EXPECT_EQ(finished, 0);

  splash->setClock(Splash::END_SECONDS);
  EXPECT_FALSE(splash->active());
  EXPECT_TRUE(splash->isHidden());
  EXPECT_EQ(finished, 1);
}

TEST_F(SplashFixture, EndsOnItsOwnTimeWhenTheWindowIsNeverActive) {
  // Another window keeps the focus the whole time (focus-stealing prevention,
  // or no window manager to hand it over).
  QWidget other;
  host.show();
  tf::uitest::showActive(other);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  splash->start();
  // The clock isn't set by hand here, so it has to advance by itself while the host is inactive.
  QTest::qWait(300);
  ASSERT_FALSE(host.isActiveWindow());
  EXPECT_GT(splash->clock(), 0.1);
  EXPECT_TRUE(QTest::qWaitFor([this] { return !splash->active(); }, 6000));
  EXPECT_FALSE(host.isActiveWindow());
  EXPECT_TRUE(splash->isHidden());
  EXPECT_EQ(finished, 1);
}

TEST_F(SplashFixture, AClickEndsItAtOnce) {
  tf::uitest::showActive(host);
  splash->start();
  QTest::mouseClick(splash, Qt::LeftButton);
  EXPECT_FALSE(splash->active());
  EXPECT_EQ(finished, 1);
}

}  // namespace
