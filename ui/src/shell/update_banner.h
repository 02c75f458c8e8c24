#pragma once
// The update banner above the toolbar: "Downloading version {version}…" while
// the download runs, then "Version {version} is installed and ready." with
// "Restart Tallyframe" and "Later".

#include <QFrame>
#include <functional>

class QLabel;
class QPushButton;

namespace tf::ui {

class UpdateBanner : public QFrame {
 public:
  enum class Phase { Hidden, Downloading, Ready };

  explicit UpdateBanner(QWidget* parent);
  void showDownloading(const QString& version);
  void showReady(const QString& version);
  void dismiss();
  Phase phase() const { return phase_; }
  QString text() const;

  std::function<void()> onRestart;

 private:
  QLabel* text_ = nullptr;
  QPushButton* restart_ = nullptr;
  QPushButton* later_ = nullptr;
  Phase phase_ = Phase::Hidden;
};

}  // namespace tf::ui
