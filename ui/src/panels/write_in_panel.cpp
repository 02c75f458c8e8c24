/*
 * Shows the tempo and meter changes a synced score still lacks as a checklist whose rows can be
 * ticked, copied or sent to MuseScore. A store change, a new sender or a switch of follow mode
 * leads to refresh, which compares the new items, state and flags with what was last drawn and
 * calls rebuild only on a difference. rebuild replaces the body widget, and buildRow adds a line
 * per item. Ticks and sent marks live in key sets outside the widgets, so they survive a rebuild
 * and styleRow puts them back on the rows.
 */
#include "ui/panels/write_in_panel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <map>
#include <set>
#include <vector>

#include "common/panel_kit.h"
#include "document/cue_store.h"
#include "document/write_in.h"
#include "files/controllers.h"
#include "session/session.h"

namespace tf::ui {

using kit::q;

namespace {

// Pointers to widgets owned by the current body, their Qt parent. apply and copy stay null when
// the item does not offer that action, so code using them must check first.
struct Row {
  QToolButton* tick = nullptr;
  QLabel* text = nullptr;
  QToolButton* apply = nullptr;
  QToolButton* copy = nullptr;
};

// The plugin places tempo marks on downbeats only: a tempo item on a later
// beat stays a typed instruction.
bool applicable(const WriteInItem& item) {
  // A missing beat is let through: a tempo item with no beat or with beat 1 passes and beat 3
  // fails, while another kind on beat 3 still passes.
  if (!item.apply) return false;
  if (item.apply->kind == WriteInApply::Kind::Tempo && item.apply->beat && *item.apply->beat > 1)
    return false;
  return true;
}

}  // namespace

struct WriteInPanel::Impl {
  UiContext& ctx;
  WriteInPanel& self;
  ApplySender sender;
  std::set<std::string> ticked;
  std::set<std::string> sent;
  std::map<std::string, Row> rows;
  QWidget* body = nullptr;
  QVBoxLayout* outer = nullptr;
  CueStore::Subscription sub;
  Subscription sessionSub;
  bool drawnFollowing = false;

  // What the rows were last built from.
  std::vector<WriteInItem> shownItems;
  int shownState = -1;  // 0 never synced, 1 synced and empty, 2 listing
  bool shownFollowing = false;
  bool shownSender = false;

  Impl(UiContext& c, WriteInPanel& s) : ctx(c), self(s) {}

  void rebuild(const std::vector<WriteInItem>& items, int state);
  void buildRow(QVBoxLayout* list, const WriteInItem& item, bool following);
  void styleRow(const std::string& key);
  void send(const WriteInItem& item);
};

WriteInPanel::WriteInPanel(UiContext& ctx, QWidget* parent)
    : QWidget(parent), d_(std::make_unique<Impl>(ctx, *this)) {
  setObjectName(QStringLiteral("writeInPanel"));
  d_->outer = new QVBoxLayout(this);
  d_->outer->setContentsMargins(0, 0, 0, 0);
  d_->sub = ctx.store.subscribe([this] { refresh(); });
  // The rows offer "→ apply" only while following.
  d_->sessionSub = ctx.session.subscribe([this] {
    // Session notices that leave following unchanged stop here, before refresh copies and compares
    // the item list.
    if (d_->ctx.session.transport().following != d_->drawnFollowing) refresh();
  });
  refresh();
}

// Defined here because the unique pointer needs the complete Impl type to delete it.
WriteInPanel::~WriteInPanel() = default;

void WriteInPanel::setApplySender(ApplySender sender) {
  d_->sender = std::move(sender);
  // Having a sender decides whether apply buttons exist, so the rows may need building again.
  // Swapping one sender for another leaves them alone, because the click handler reads sender when
  // it runs.
  refresh();
}

// Gives null for an unknown key. The pointer is good only until the next rebuild, which clears
// rows and schedules the old widgets for deletion.
QAbstractButton* WriteInPanel::tickButton(const std::string& key) const {
  auto it = d_->rows.find(key);
  return it == d_->rows.end() ? nullptr : it->second.tick;
}
QAbstractButton* WriteInPanel::applyButton(const std::string& key) const {
  auto it = d_->rows.find(key);
  return it == d_->rows.end() ? nullptr : it->second.apply;
}
QAbstractButton* WriteInPanel::copyButton(const std::string& key) const {
  auto it = d_->rows.find(key);
  return it == d_->rows.end() ? nullptr : it->second.copy;
}
bool WriteInPanel::ticked(const std::string& key) const { return d_->ticked.count(key) > 0; }
int WriteInPanel::rowCount() const { return static_cast<int>(d_->rows.size()); }

void WriteInPanel::refresh() {
  const CueStore& store = d_->ctx.store;
  const auto itemsPtr = store.writeInItems();
  std::vector<WriteInItem> items = itemsPtr ? *itemsPtr : std::vector<WriteInItem>{};
  // A score that was never synced gives 0 even if items exist; after a sync, the item list decides
  // between 1 and 2.
  const int state = !store.cue().lastSynced ? 0 : items.empty() ? 1 : 2;
  // Keys that leave the list leave the ticked and sent sets.
  std::set<std::string> keys;
  for (const auto& it : items) keys.insert(it.key);
  // Without this, an item that leaves the list and later returns under the same key would come
  // back already ticked or marked as sent.
  std::erase_if(d_->ticked, [&](const std::string& k) { return !keys.count(k); });
  std::erase_if(d_->sent, [&](const std::string& k) { return !keys.count(k); });

  const bool following = d_->ctx.session.transport().following;
  d_->drawnFollowing = following;
  const bool hasSender = static_cast<bool>(d_->sender);
  // Items are compared by value, so a store change that does not touch this list keeps the widgets
  // and any text selected in them. The test of body makes the first call build.
  if (d_->body && state == d_->shownState && items == d_->shownItems &&
      following == d_->shownFollowing && hasSender == d_->shownSender)
    return;
  d_->shownItems = items;
  d_->shownState = state;
  d_->shownFollowing = following;
  d_->shownSender = hasSender;
  d_->rebuild(items, state);
}

void WriteInPanel::Impl::rebuild(const std::vector<WriteInItem>& items, int state) {
  // Cleared first because the rows point into the body that is about to go. In states 0 and 1 the
  // map then stays empty and the button lookups return null.
  rows.clear();
  if (body) {
    // Deletion waits for the event loop, since a rebuild may be set off while a click handler of
    // this body is still running. Hiding the old body keeps it from showing beside the new one
    // until then.
    body->hide();
    body->deleteLater();
  }
  body = new QWidget(&self);
  outer->addWidget(body);
  auto* lay = new QVBoxLayout(body);
  lay->setContentsMargins(0, 0, 0, 0);

  if (state == 0) {
    auto* intro = new QLabel(
        QStringLiteral("Once Tallyframe has read your score, this becomes your <b>transcription "
                       "checklist</b>: every tempo and meter you solve here that your score "
                       "doesn't have yet, phrased ready to type in."),
        body);
    intro->setTextFormat(Qt::RichText);
    intro->setWordWrap(true);
    lay->addWidget(intro);
    auto* buttons = new QHBoxLayout;
    auto* sync = new QPushButton(QStringLiteral("⟳ Sync score"), body);
    auto* read = new QPushButton(QStringLiteral("⤓ Read score"), body);
    sync->setObjectName(QStringLiteral("writeInSync"));
    read->setObjectName(QStringLiteral("writeInRead"));
    files::ScoreSync* scores = ctx.scores;
    // With no ScoreSync the buttons are still shown, but disabled.
    sync->setEnabled(scores != nullptr);
    read->setEnabled(scores != nullptr);
    QObject::connect(sync, &QPushButton::clicked, body, [scores] {
      if (scores) scores->watchMuseScore();
    });
    QObject::connect(read, &QPushButton::clicked, body, [scores] {
      if (scores) scores->importFromMuseScore();
    });
    buttons->addWidget(sync);
    buttons->addWidget(read);
    buttons->addStretch(1);
    lay->addLayout(buttons);
    lay->addWidget(kit::hint(
        QStringLiteral("MuseScore: point it at your .mscz (no export step). Other apps: export "
                       "MusicXML to the same file each time."),
        body));
    lay->addStretch(1);
    return;
  }

  if (state == 1) {
    auto* mark = new QLabel(QStringLiteral("✓"), body);
    kit::setTone(mark, QStringLiteral("good"));
    mark->setAlignment(Qt::AlignHCenter);
    lay->addWidget(mark);
    auto* says = new QLabel(QStringLiteral("Your score says everything Tallyframe solved."), body);
    says->setAlignment(Qt::AlignHCenter);
    says->setWordWrap(true);
    lay->addWidget(says);
    auto* nothing = kit::hint(QStringLiteral("Nothing to write in."), body);
    nothing->setAlignment(Qt::AlignHCenter);
    lay->addWidget(nothing);
    lay->addStretch(1);
    return;
  }

  const int n = static_cast<int>(items.size());
  // With n = 1 this begins "1 change to write", with n = 3 "3 changes to write".
  auto* lead = new QLabel(QStringLiteral("%1 change%2 to write into your score. They clear "
                                         "themselves when your next save matches.")
                              .arg(n)
                              .arg(n == 1 ? QString() : QStringLiteral("s")),
                          body);
  lead->setWordWrap(true);
  lay->addWidget(lead);
  // Narrower than the session's flag: an apply button also needs a sender to hand the change to.
  const bool following = ctx.session.transport().following && static_cast<bool>(sender);
  for (const auto& item : items) buildRow(lay, item, following);
  lay->addStretch(1);
}

void WriteInPanel::Impl::buildRow(QVBoxLayout* list, const WriteInItem& item, bool following) {
  auto* line = new QHBoxLayout;
  Row row;
  // The click handlers outlive this call and the caller's item list, so they capture copies of the
  // key, the apply data and the copy text, not the item.
  const std::string key = item.key;
  QPointer<WriteInPanel> guard(&self);

  row.tick = new QToolButton(body);
  row.tick->setProperty("flat", true);
  QObject::connect(row.tick, &QToolButton::clicked, body, [this, guard, key] {
    if (!guard) return;
    // erase returns 0 when the key was absent, so this toggles: the first click inserts the key,
    // the second removes it.
    if (!ticked.erase(key)) ticked.insert(key);
    styleRow(key);
  });
  line->addWidget(row.tick);

  row.text = new QLabel(body);
  row.text->setObjectName(QStringLiteral("writeInText"));
  row.text->setTextFormat(Qt::RichText);
  // The unescaped text is kept as a property because styleRow writes the label anew from it on
  // each toggle; the label's own text may already hold markup.
  row.text->setProperty("plain", q(item.text));
  row.text->setWordWrap(true);
  row.text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  line->addWidget(row.text, 1);

  if (following && applicable(item)) {
    row.apply = new QToolButton(body);
    row.apply->setToolTip(QStringLiteral(
        "Write this into the open MuseScore score for you (lands as one undo step there, then "
        "saves so the landing re-checks)"));
    const WriteInApply apply = *item.apply;
    QObject::connect(row.apply, &QToolButton::clicked, body, [this, guard, key, apply] {
      if (!guard) return;
      const bool ok = sender && sender(apply);
      // The sender may cause a rebuild or destroy the panel while it runs, so guard is tested
      // again before members are touched. styleRow then finds the row by key, which reaches a
      // rebuilt row and does nothing if the key has gone.
      if (!guard) return;
      if (ok) {
        sent.insert(key);
        styleRow(key);
        ctx.store.flash(
            "Sent to MuseScore. It applies as one undo step there, then saves; the checklist "
            "clears when the score comes back matching.");
      } else {
        ctx.store.flash("Couldn't reach the follow channel. Is follow switched on?");
      }
    });
    line->addWidget(row.apply);
  }

  if (!item.copyText.empty()) {
    row.copy = new QToolButton(body);
    row.copy->setText(QStringLiteral("⧉"));
    row.copy->setProperty("flat", true);
    const QString text = q(item.copyText);
    row.copy->setToolTip(QStringLiteral("Copy \u201c%1\u201d").arg(text));
    CueStore& store = ctx.store;
    QObject::connect(row.copy, &QToolButton::clicked, body,
                     [&store, text] { kit::copyWithNotice(store, text); });
    line->addWidget(row.copy);
  }

  list->addLayout(line);
  // The row must be in the map before styleRow looks it up, since the tick mark, the text and the
  // apply label are first set there.
  rows[key] = row;
  styleRow(key);
}

void WriteInPanel::Impl::styleRow(const std::string& key) {
  auto it = rows.find(key);
  if (it == rows.end()) return;
  const Row& row = it->second;
  const bool on = ticked.count(key) > 0;
  row.tick->setText(on ? QStringLiteral("☑") : QStringLiteral("☐"));
  // The tooltip names the state a click leads to, not the present one.
  row.tick->setToolTip(on ? QStringLiteral("Not typed in yet")
                          : QStringLiteral("Mark as typed in"));
  // Ticking strikes the text through.
  const QString text = row.text->property("plain").toString().toHtmlEscaped();
  row.text->setText(on ? QStringLiteral("<s>%1</s>").arg(text) : text);
  kit::setTone(row.text, on ? QStringLiteral("muted") : QString());
  if (row.apply)
    row.apply->setText(sent.count(key) ? QStringLiteral("sent…") : QStringLiteral("→ apply"));
}

}  // namespace tf::ui
