/*
 * Lets the user type a time signature, tempo or ramp at a bar, and lists what the cue already
 * holds. build creates the fields, buttons and empty list layouts once and connects the Set
 * buttons to CueStore edits. refresh later fills the layouts from the cue, so it must run after
 * build has stored its widgets. Clicking a signature or tempo row copies its values back into the
 * fields, while remove buttons and ramp offers edit the store directly. Fields and rows speak in
 * display bars; the store is given actual bars, converted at the moment of the click.
 */
#include "panels/tempo_tools/meter_tab.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "document/cue_store.h"
#include "document/write_in.h"
#include "panels/tempo_tools/kit.h"
#include "session/session.h"
#include "timing/meter.h"

namespace tf::ui::tempo_tools {

using kit::clearLayout;

// Builds the page once and hands it back without a parent, so the caller has to place it. The
// lists and the glyph labels stay empty here; they get their content from the first refresh.
QWidget* MeterTab::build() {
  auto* page = new QWidget;
  auto* lay = new QVBoxLayout(page);
  auto* lead = new QLabel(QStringLiteral("Type changes anywhere in the cue, no sync point needed. "
                                         "For catching a moment, use Find the tempo."),
                          page);
  lead->setWordWrap(true);
  lay->addWidget(lead);
  CueStore& store = ctx.store;

  // The index ties a chip to its tool: 0 is the time signature, 1 the tempo and 2 the ramp.
  // updateChips goes through all three slots without a null check, so each of them has to be
  // filled here.
  auto chip = [&](int i) {
    auto* c = new QToolButton(page);
    c->setObjectName(QStringLiteral("barChip"));
    c->setProperty("flat", true);
    chips[i] = c;
    return c;
  };
  auto label = [page](const QString& t) { return new QLabel(t, page); };

  auto field = [page](const char* name, const char* initial, int chars = 5) {
    QLineEdit* f = numberField(QString::fromLatin1(initial), page, chars);
    f->setObjectName(QString::fromLatin1(name));
    return f;
  };
  // One tool: its heading and a line of words, fields and buttons.
  auto tool = [&](const QString& title, std::initializer_list<QWidget*> parts) {
    lay->addWidget(kit::heading(title, page));
    auto* line = new QHBoxLayout;
    for (QWidget* w : parts) line->addWidget(w);
    line->addStretch(1);
    lay->addLayout(line);
  };

  tsBar = field("tsBar", "1");
  tsNum = field("tsNumerator", "4", 3);
  tsDen = field("tsDenominator", "4", 3);
  auto* tsSet = button(QStringLiteral("Set"), page, "tsSet");
  tool(QStringLiteral("Time signature"),
       {label(QStringLiteral("At bar")), tsBar, label(QStringLiteral("set")), tsNum,
        label(QStringLiteral("/")), tsDen, tsSet, chip(0)});
  // An empty layout keeps the place for the signature rows between the two tools. refresh can then
  // replace the rows without touching the widgets around them.
  sigList = new QVBoxLayout;
  lay->addLayout(sigList);

  tBar = field("tempoBar", "1");
  tBeat = field("tempoBeat", "1", 3);
  tTempo = field("tempoValue", "120");
  tBeat->setToolTip(QStringLiteral("1 = the downbeat; 3 = mid-bar (subito / rit. into a hit)"));
  auto* tSet = button(QStringLiteral("Set"), page, "tempoSet");
  glyphs[0] = label(QString());
  tool(QStringLiteral("Tempo"),
       {label(QStringLiteral("At bar")), tBar, label(QStringLiteral("beat")), tBeat,
        label(QStringLiteral("set")), glyphs[0], tTempo, tSet, chip(1)});

  rFrom = field("rampFrom", "1");
  rTo = field("rampTo", "5");
  rStart = field("rampStart", "100");
  rEnd = field("rampEnd", "120");
  auto* rSet = button(QStringLiteral("Set"), page, "rampSet");
  glyphs[1] = label(QString());
  tool(QStringLiteral("Ramp"), {label(QStringLiteral("Bars")), rFrom, label(QStringLiteral("→")),
                                rTo, label(QStringLiteral(",")), glyphs[1], rStart,
                                label(QStringLiteral("→")), rEnd, rSet, chip(2)});
  // refresh finds the page again through this label's parent, so the label has to stay a direct
  // child of page.
  rampHint = kit::hint(QString(), page);
  rampHint->setObjectName(QStringLiteral("rampHint"));
  lay->addWidget(rampHint);

  meterLists = new QVBoxLayout;
  lay->addLayout(meterLists);
  lay->addStretch(1);

  // A typed bar is composer-facing; empty means bar 1, and nothing lands before bar 1.
  auto actual = [&store](const QLineEdit* f) {
    // The text is rounded to a whole display bar first, then converted, then held at 1 or above.
    // Text that is not a number counts as empty, so "abc" becomes display bar 1.
    return std::max(1, store.actualBar(roundToInt(numberOf(f, 1))));
  };
  QObject::connect(tsSet, &QPushButton::clicked, page, [this, actual, &store] {
    // An empty or unreadable numerator or denominator becomes 1, not the 4 the field started with.
    // The max also lifts typed values such as 0 or -3 to 1.
    store.setMeterAtBar(actual(tsBar), std::max(1, roundToInt(numberOf(tsNum, 1))),
                        std::max(1, roundToInt(numberOf(tsDen, 1))));
  });
  QObject::connect(tSet, &QPushButton::clicked, page, [this, actual, &store] {
    // The beat is kept at 1 or above, so an empty beat field means the downbeat. An empty tempo
    // counts as 0 before typedTempo clamps it into the permitted range.
    store.setTempoEventAtBar(actual(tBar), typedTempo(tTempo), false,
                             std::max(1, roundToInt(numberOf(tBeat, 1))));
  });
  QObject::connect(rSet, &QPushButton::clicked, page, [this, actual, &store] {
    store.setTempoRamp(actual(rFrom), typedTempo(rStart), actual(rTo), typedTempo(rEnd));
  });
  // textChanged also fires for setText, so the hint follows when a chip or a tempo row fills these
  // fields, not just when the user types.
  for (QLineEdit* f : {rFrom, rTo, rStart, rEnd})
    QObject::connect(f, &QLineEdit::textChanged, page, [this] { updateRampHint(); });

  // "@ bar n" fills the tool's bar with the playhead's bar (and the tempo
  // tools' tempo with the playhead's tempo).
  auto playhead = [this] {
    // Read at the time of the click, so the values are those of the current playhead even if the
    // chip was drawn earlier. The tempo is rounded before it becomes text, so a playhead in the
    // middle of a ramp gives a tidy number.
    const CueStore& store = ctx.store;
    const int bar = store.displayBar(ctx.session.playheadPos().bar);
    const double tempo =
        roundHalfUp(tempoAtBeat(store.tempoSegments(), ctx.session.playheadBeat()));
    return std::pair<QString, QString>(QString::number(bar), bpm(tempo));
  };
  QObject::connect(chips[0], &QToolButton::clicked, page,
                   [this, playhead] { tsBar->setText(playhead().first); });
  QObject::connect(chips[1], &QToolButton::clicked, page, [this, playhead] {
    const auto [bar, tempo] = playhead();
    tBar->setText(bar);
    tTempo->setText(tempo);
  });
  // Fills the start of the ramp and leaves its end bar and end tempo as they were.
  QObject::connect(chips[2], &QToolButton::clicked, page, [this, playhead] {
    const auto [bar, tempo] = playhead();
    rFrom->setText(bar);
    rStart->setText(tempo);
  });
  return page;
}

// Reads the tempos through typedTempo, as the Set button does, so the hint shows the rounded and
// clamped values that would be stored. With the starting fields it reads "speeding up", 100→120
// over bars 1–5. The bars are echoed as typed, with an empty one shown as 1.
void MeterTab::updateRampHint() {
  const double a = typedTempo(rStart);
  const double b = typedTempo(rEnd);
  const QString dir = b > a   ? QStringLiteral("speeding up")
                      : b < a ? QStringLiteral("slowing down")
                              : QStringLiteral("no change");
  const QString from = rFrom->text().trimmed().isEmpty() ? QStringLiteral("1") : rFrom->text();
  const QString to = rTo->text().trimmed().isEmpty() ? QStringLiteral("1") : rTo->text();
  // The six texts go in through one arg call, which replaces the markers in a single pass. A "%1"
  // typed into a bar field is therefore shown as it is and not filled in.
  rampHint->setText(QStringLiteral("%1: %2=%3→%4 over bars %5–%6")
                        .arg(dir, glyphOf(ctx.store.cue().beatUnit), bpm(a), bpm(b), from.trimmed(),
                             to.trimmed()));
}

// The chips are updated ahead of the revision check because the playhead can move while the
// document stays the same.
void MeterTab::refresh() {
  CueStore& store = ctx.store;
  const Cue& cue = store.cue();
  updateChips();
  const auto doc = store.revision(StoreChange::Document);
  // drawnDoc starts out empty and so differs from any revision, which makes the first call draw
  // the lists.
  if (drawnDoc == doc) return;
  drawnDoc = doc;

  const QString glyph = glyphOf(cue.beatUnit);
  for (auto* g : glyphs) g->setText(glyph + QStringLiteral("="));
  updateRampHint();
  QWidget* page = rampHint->parentWidget();

  // The stored signatures; the first one cannot be removed.
  clearLayout(sigList);
  for (std::size_t i = 0; i < cue.timeSignatures.size(); ++i) {
    // A copy, because the click handler below runs long after this loop and must not depend on the
    // cue's vector staying in place.
    const TimeSignature sig = cue.timeSignatures[i];
    auto* line = new QHBoxLayout;
    auto* load = new QToolButton(page);
    load->setObjectName(QStringLiteral("signatureRow"));
    load->setProperty("flat", true);
    load->setText(QStringLiteral("bar %1 · %2")
                      .arg(store.displayBar(sig.startBar))
                      .arg(meterText(sig.numerator, sig.denominator)));
    QObject::connect(load, &QToolButton::clicked, page, [this, sig, &store] {
      tsBar->setText(QString::number(store.displayBar(sig.startBar)));
      tsNum->setText(QString::number(sig.numerator));
      tsDen->setText(QString::number(sig.denominator));
    });
    line->addWidget(load);
    if (i > 0) {
      auto* x = removeButton(page);
      // The store removes a signature by its position in cue.timeSignatures. The captured index
      // fits the document these rows were drawn from, and a new document revision leads to new
      // rows.
      const int index = static_cast<int>(i);
      QObject::connect(x, &QToolButton::clicked, page,
                       [&store, index] { store.removeTimeSignature(index); });
      line->addWidget(x);
    }
    line->addStretch(1);
    sigList->addLayout(line);
  }

  clearLayout(meterLists);
  if (!cue.holds.empty()) {
    meterLists->addWidget(kit::heading(QStringLiteral("Fermatas"), page));
    for (const Hold& h : cue.holds) {
      const bool caesura = h.kind == HoldKind::Caesura;
      // The length is written with up to four significant digits and no trailing zeros: 1.5 stays
      // "1.5" and 2.0 becomes "2".
      const QString text =
          QStringLiteral("%1 bar %2, beat %3 · %4 %5s")
              .arg(caesura ? QStringLiteral("\u200B//\u200B") : QStringLiteral("𝄐"))
              .arg(store.displayBar(h.bar))
              .arg(h.beat)
              .arg(caesura ? QStringLiteral("break") : QStringLiteral("hold"))
              .arg(QString::number(h.seconds, 'g', 4));
      auto* line = new QHBoxLayout;
      line->addWidget(new QLabel(text, page));
      auto* x = removeButton(page);
      // A hold is removed by its actual bar and beat, not by its place in the list. The display
      // bar in the text is just for reading.
      const int bar = h.bar;
      const int beat = h.beat;
      QObject::connect(x, &QToolButton::clicked, page,
                       [&store, bar, beat] { store.removeHold(bar, beat); });
      line->addWidget(x);
      line->addStretch(1);
      meterLists->addLayout(line);
    }
    meterLists->addWidget(kit::hint(
        QStringLiteral("Add one from the timeline: click the bar number, set “𝄐 on beat…”."),
        page));
  }

  // Both a missing result and an empty list leave the whole section out, heading included.
  const auto candidates = store.rampCandidates();
  if (candidates && !candidates->empty()) {
    meterLists->addWidget(kit::heading(QStringLiteral("Looks like a ramp"), page));
    for (const RampCandidate& c : *candidates) {
      auto* line = new QHBoxLayout;
      auto* text =
          new QLabel(QStringLiteral("bars %1–%2 step %3=%4→%5 in %6 moves. Written %7?")
                         .arg(store.displayBar(c.fromBar))
                         .arg(store.displayBar(c.toBar))
                         .arg(glyph, bpm(c.from), bpm(c.to))
                         .arg(c.steps)
                         .arg(c.to < c.from ? QStringLiteral("rit.") : QStringLiteral("accel.")),
                     page);
      text->setWordWrap(true);
      auto* make = button(QStringLiteral("Make it one ramp"), page, "makeRamp");
      // The button keeps the actual bars, while the text beside it shows the display bars.
      const int from = c.fromBar;
      const int to = c.toBar;
      QObject::connect(make, &QPushButton::clicked, page,
                       [&store, from, to] { store.applyRampOver(from, to); });
      line->addWidget(text, 1);
      line->addWidget(make);
      meterLists->addLayout(line);
    }
    meterLists->addWidget(kit::hint(QStringLiteral("Notation software exports an accel./rit. as "
                                                   "small steps; one real ramp lands hits more "
                                                   "precisely."),
                                    page));
  }

  meterLists->addWidget(kit::heading(QStringLiteral("Tempo changes"), page));
  // The order matters because the event that follows a ramp supplies the ramp's end bar and end
  // tempo.
  const std::vector<TempoEvent> events = sortedTempoEvents(cue.tempo);
  for (std::size_t i = 0; i < events.size(); ++i) {
    const TempoEvent e = events[i];
    const std::optional<TempoEvent> next =
        i + 1 < events.size() ? std::optional(events[i + 1]) : std::nullopt;
    // A ramp needs a following event to run towards. If the last event carries the ramp flag, it
    // is listed as a plain tempo.
    const bool ramp = e.ramp && next;
    QString text =
        QStringLiteral("bar %1 · %2=%3").arg(store.displayBar(e.startBar)).arg(glyph, bpm(e.tempo));
    if (ramp) {
      text += QStringLiteral(" → %1 %2")
                  .arg(bpm(next->tempo),
                       next->tempo > e.tempo ? QStringLiteral("accel.") : QStringLiteral("rit."));
    }
    auto* line = new QHBoxLayout;
    auto* row = new QToolButton(page);
    row->setObjectName(QStringLiteral("tempoChangeRow"));
    row->setProperty("flat", true);
    row->setText(text);
    // A ramp row fills the ramp tool and a plain row fills the tempo tool. If bar 5 ramps from 100
    // and the next event is 120 at bar 9, a click loads those two bars and tempos, shown as
    // display bars. Nothing is stored until Set is pressed.
    QObject::connect(row, &QToolButton::clicked, page, [this, e, next, ramp, &store] {
      if (ramp) {
        rFrom->setText(QString::number(store.displayBar(e.startBar)));
        rTo->setText(QString::number(store.displayBar(next->startBar)));
        rStart->setText(bpm(e.tempo));
        rEnd->setText(bpm(next->tempo));
      } else {
        tBar->setText(QString::number(store.displayBar(e.startBar)));
        // An event without a stored beat is loaded as beat 1.
        tBeat->setText(QString::number(e.beat.value_or(1)));
        tTempo->setText(bpm(e.tempo));
      }
    });
    line->addWidget(row);
    if (i > 0) {
      auto* x = removeButton(page);
      // The bar is used and not i, because i counts in the sorted copy and need not match the
      // position in the cue.
      const int bar = e.startBar;
      QObject::connect(x, &QToolButton::clicked, page,
                       [&store, bar] { store.removeTempoEventAtBar(bar); });
      line->addWidget(x);
    }
    line->addStretch(1);
    meterLists->addLayout(line);
  }
}

// The three chips share one text, so comparing the first is enough to skip the update while the
// playhead stays within a bar.
void MeterTab::updateChips() {
  const int bar = ctx.store.displayBar(ctx.session.playheadPos().bar);
  const QString chipText = QStringLiteral("@ bar %1").arg(bar);
  if (chips[0]->text() == chipText) return;
  for (auto* c : chips) c->setText(chipText);
}

}  // namespace tf::ui::tempo_tools
