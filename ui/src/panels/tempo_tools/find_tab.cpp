/*
 * Builds and redraws the tab that offers tempos for the selected segment, or for a group of
 * selected sync points. build() makes the lasting widgets once and must run before refresh(),
 * which empties two layouts and refills them from the store. Each drawing picks a suggestion,
 * turns it into apply options and hands those to setPreview(), so the timeline shows what "Use
 * this" would do. Buttons and spin boxes change a member such as shown or manualMode and then
 * force a refresh. Computed suggestions are kept between drawings and worked out again when the
 * document revision or their target changes.
 */
#include "panels/tempo_tools/find_tab.h"

#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "document/suggestion_apply.h"
#include "panels/tempo_tools/kit.h"
#include "timing/meter.h"
#include "timing/readable.h"

namespace tf::ui::tempo_tools {

using kit::clearLayout;

// Lays the page out top to bottom as findTop, modeRow, findBody, manualBox and a stretch. findTop
// and findBody are emptied on every redraw, while modeRow and manualBox sit outside them, so they
// survive and are just shown or hidden. The caller receives the page and places it.
QWidget* FindTab::build() {
  auto* page = new QWidget;
  auto* lay = new QVBoxLayout(page);
  findTop = new QVBoxLayout;
  lay->addLayout(findTop);

  modeRow = new QWidget(page);
  auto* modes = new QHBoxLayout(modeRow);
  modes->setContentsMargins(0, 0, 0, 0);
  modeSuggest = new QToolButton(modeRow);
  modeSuggest->setText(QStringLiteral("Suggestions"));
  modeManual = new QToolButton(modeRow);
  modeManual->setText(QStringLiteral("I'll set it"));
  for (auto* b : {modeSuggest, modeManual}) {
    b->setCheckable(true);
    // Auto-exclusive buttons under one parent form a group, so checking one mode unchecks the
    // other. readableToggle shares the parent but is not auto-exclusive, so it switches
    // independently of the mode.
    b->setAutoExclusive(true);
    modes->addWidget(b);
  }
  modes->addStretch(1);
  readableToggle = new QToolButton(modeRow);
  readableToggle->setObjectName(QStringLiteral("readableOrder"));
  readableToggle->setText(QStringLiteral("Easiest to read first"));
  readableToggle->setToolTip(
      QStringLiteral("Among suggestions that land the same once the tempo is printed, put the "
                     "ones without a meter change, odd tempo or one-bar tempo first"));
  readableToggle->setCheckable(true);
  modes->addWidget(readableToggle);
  QObject::connect(readableToggle, &QToolButton::toggled, page, [this](bool on) {
    readableOrderOn = on;
    // Emptying both cached revisions makes the next drawing compute its list again. The kept lists
    // are already ordered, and the segment list is also cut to OFFERED, so the other order can't
    // be recovered from them. Both indexes go back to 0 because the same position may now hold a
    // different suggestion.
    suggestDoc.reset();
    regionDoc.reset();
    shown = 0;
    regionShown = 0;
    refresh(true);
  });
  modeSuggest->setChecked(true);
  // The mode buttons listen to clicked, which a programmatic setChecked() does not emit.
  // drawSegment() can therefore set the checked button during a redraw without starting another
  // refresh.
  QObject::connect(modeSuggest, &QToolButton::clicked, page, [this] {
    manualMode = false;
    refresh(true);
  });
  QObject::connect(modeManual, &QToolButton::clicked, page, [this] {
    manualMode = true;
    refresh(true);
  });
  lay->addWidget(modeRow);

  findBody = new QVBoxLayout;
  lay->addLayout(findBody);

  manualBox = new QWidget(page);
  auto* mlay = new QVBoxLayout(manualBox);
  mlay->setContentsMargins(0, 0, 0, 0);
  auto* fields = new QHBoxLayout;
  manualGlyph = new QLabel(manualBox);
  manualTempo = new QDoubleSpinBox(manualBox);
  manualTempo->setObjectName(QStringLiteral("manualTempo"));
  manualTempo->setRange(MIN_TEMPO, MAX_TEMPO);
  manualTempo->setSingleStep(1);
  manualTempo->setDecimals(1);
  manualNum = new QSpinBox(manualBox);
  manualDen = new QSpinBox(manualBox);
  manualNum->setObjectName(QStringLiteral("manualNumerator"));
  manualDen->setObjectName(QStringLiteral("manualDenominator"));
  manualNum->setRange(1, 99);
  manualDen->setRange(1, 64);
  fields->addWidget(manualGlyph);
  fields->addWidget(manualTempo);
  fields->addSpacing(12);
  fields->addWidget(manualNum);
  fields->addWidget(new QLabel(QStringLiteral("/"), manualBox));
  fields->addWidget(manualDen);
  fields->addStretch(1);
  mlay->addLayout(fields);
  auto* use = button(QStringLiteral("Use this"), manualBox, "manualUse");
  mlay->addWidget(use, 0, Qt::AlignLeft);
  mlay->addWidget(kit::hint(QStringLiteral("Sets this tempo and watches where the sync point "
                                           "falls. You'll see it live on the timeline."),
                            manualBox));
  lay->addWidget(manualBox);
  lay->addStretch(1);

  // The glyph is updated on every change, but the redraw is skipped while refreshing is set.
  // resetManual() relies on this to fill three fields without three nested redraws. The
  // connections come after the ranges are set, so the initial clamping triggers nothing.
  auto manualChanged = [this] {
    updateManualGlyph();
    if (!refreshing) refresh(true);
  };
  QObject::connect(manualTempo, &QDoubleSpinBox::valueChanged, page, manualChanged);
  QObject::connect(manualNum, &QSpinBox::valueChanged, page, manualChanged);
  QObject::connect(manualDen, &QSpinBox::valueChanged, page, manualChanged);
  QObject::connect(use, &QPushButton::clicked, page, [this] {
    // The segment is looked up at click time because this button outlives many selections. With no
    // segment selected the click does nothing.
    const auto seg = ctx.store.selectedSegment();
    if (seg) applyShown(*seg, manualOpts(*seg));
  });
  // The spin boxes got their first values before the signals were connected, so the label needs
  // this one explicit update.
  updateManualGlyph();
  return page;
}

void FindTab::updateManualGlyph() {
  // The glyph follows the denominator being set; the number is in beat units.
  manualGlyph->setText(QStringLiteral("Tempo %1=").arg(glyphOf(manualDen->value())));
}

// Reads the fields as they stand now, so the live preview and "Use this" are built from the same
// values. The segment supplies only its starting bar, used for both fromBar and landsBar; endTempo
// keeps its default.
ApplySegmentOpts FindTab::manualOpts(const Segment& seg) const {
  ApplySegmentOpts o;
  o.fromBar = seg.fromBar;
  o.landsBar = seg.fromBar;
  o.tempo = manualTempo->value();
  o.numerator = manualNum->value();
  o.denominator = manualDen->value();
  return o;
}

// Loads the fields with the meter and tempo in force where the segment starts. The bar is first
// converted to a beat index, because tempoAtBeat() looks tempos up by beat. drawSegment() calls
// this only when the segment changes, so typed values last through other redraws.
void FindTab::resetManual(const Segment& seg) {
  const CueStore& store = ctx.store;
  const Cue& cue = store.cue();
  const TimeSignature sig = timeSignatureAtBar(cue.timeSignatures, seg.fromBar);
  const double beat = downbeatBeatIndex(seg.fromBar, cue.timeSignatures, cue.beatUnit);
  const double tempo = roundHalfUp(tempoAtBeat(store.tempoSegments(), beat));
  // The flag may already be set when this runs inside a refresh, so the earlier value is put back
  // instead of false. Clearing it outright would let signals through for the rest of that outer
  // refresh.
  const bool was = refreshing;
  refreshing = true;
  manualNum->setValue(std::max(1, sig.numerator));
  manualDen->setValue(std::max(1, sig.denominator));
  // The tempo is clamped to the same limits as the spin box, and the meter parts are raised to at
  // least 1, the lowest value their fields accept.
  manualTempo->setValue(std::clamp(tempo, MIN_TEMPO, MAX_TEMPO));
  refreshing = was;
  updateManualGlyph();
}

// Brings the store's preview cue in line with next, and does nothing when it equals what was set
// last. The new value is recorded before the store is called, so a nested call with the same
// preview returns at once.
void FindTab::setPreview(const Preview& next) {
  if (next == preview) return;
  preview = next;
  CueStore& store = ctx.store;
  switch (next.kind) {
    case Preview::Kind::None:
    case Preview::Kind::Stale:
      store.setPreviewCue(std::nullopt);
      break;
    case Preview::Kind::Segment:
      store.setPreviewCue(store.previewOf(next.opts));
      break;
    case Preview::Kind::Region:
      store.setPreviewCue(store.previewRegionOf(
          next.opts.fromBar, next.through, next.opts.tempo, next.opts.numerator.value_or(4),
          next.opts.denominator.value_or(4), next.opts.endTempo));
      break;
  }
}

// Unlike setPreview(), this raises refreshing around the store call, so the notification it causes
// does not redraw the tab and bring the preview straight back. Emptying drawnDoc comes before the
// early return, so the next unforced refresh draws even if no preview was set.
void FindTab::clearPreview() {
  // The next drawing of "Find the tempo" previews again.
  drawnDoc.reset();
  if (preview.kind == Preview::Kind::None) return;
  preview = Preview{};
  const bool was = refreshing;
  refreshing = true;
  ctx.store.setPreviewCue(std::nullopt);
  refreshing = was;
}

// A region target wins over a selected segment, and with neither the intro text is shown. The key
// joins all the state that can change without a forced call: segment index 3, suggestion mode,
// shown 1, regionShown 0 and no selected hits give "1|3|0|1|0". The spin box values and readable
// order are not in it, because their handlers force the redraw.
void FindTab::refresh(bool force) {
  const CueStore& store = ctx.store;
  const auto& rt = store.regionTarget();
  const auto seg = store.selectedSegment();

  // The drawing depends on the cue, the selection and the panel's own state.
  std::string key = std::to_string(rt    ? 2
                                   : seg ? 1
                                         : 0) +
                    "|" + std::to_string(store.selectedSegmentIndex().value_or(-1)) + "|" +
                    std::to_string(manualMode) + "|" + std::to_string(shown) + "|" +
                    std::to_string(regionShown);
  for (const auto& id : store.selectedHitIds()) key += "|" + id;
  const auto doc = store.revision(StoreChange::Document);
  if (!force && drawnDoc == doc && key == drawnKey) return;
  // Recorded before drawing, because setPreview() below can make the store notify again. An
  // unforced refresh arriving then finds the same revision and key and returns, provided the
  // drawing has not changed shown or regionShown.
  drawnDoc = doc;
  drawnKey = key;
  // A preview is of the cue as it is now: drawing previews afresh.
  preview.kind = Preview::Kind::Stale;

  clearLayout(findTop);
  clearLayout(findBody);
  QWidget* page = modeRow->parentWidget();
  if (rt) {
    modeRow->hide();
    manualBox->hide();
    drawRegion(*rt);
  } else if (seg) {
    modeRow->show();
    drawSegment(*seg);
  } else {
    modeRow->hide();
    manualBox->hide();
    setPreview(Preview{});
    auto* intro = new QLabel(QStringLiteral("Click a sync point on the timeline and Tallyframe "
                                            "will find a tempo & time signature that catches it, "
                                            "then just pick the one you like."),
                             page);
    intro->setWordWrap(true);
#ifdef Q_OS_MACOS
    const QString click = QStringLiteral("⌘-click");
#else
    const QString click = QStringLiteral("Ctrl-click");
#endif
    findBody->addWidget(intro);
    findBody->addWidget(kit::hint(QStringLiteral("Tip: %1 several sync points in “Your sync "
                                                 "points” to fit them all with one tempo.")
                                      .arg(click),
                                  page));
  }
}

std::pair<QFrame*, QVBoxLayout*> FindTab::addCard(QWidget* page, const QString& meter,
                                                  const QString& tempo, const QString& marking) {
  CueStore& store = ctx.store;
  auto* card = new QFrame(page);
  card->setObjectName(QStringLiteral("suggestionCard"));
  card->setFrameShape(QFrame::StyledPanel);
  auto* cl = new QVBoxLayout(card);
  auto* top = new QHBoxLayout;
  auto* meterLabel = new QLabel(meter, card);
  kit::bold(meterLabel);
  auto* tempoLabel = new QLabel(tempo, card);
  tempoLabel->setObjectName(QStringLiteral("suggestionTempo"));
  kit::bold(tempoLabel);
  auto* copy = new QToolButton(card);
  copy->setObjectName(QStringLiteral("copyMarking"));
  copy->setText(QStringLiteral("⧉"));
  copy->setProperty("flat", true);
  copy->setToolTip(QStringLiteral("Copy this marking for your score"));
  // The marking is captured by value since the click comes long after this call has returned.
  QObject::connect(copy, &QToolButton::clicked, card,
                   [&store, marking] { kit::copyWithNotice(store, marking); });
  top->addWidget(meterLabel);
  top->addWidget(tempoLabel);
  top->addStretch(1);
  top->addWidget(copy);
  cl->addLayout(top);
  return {card, cl};
}

// index is captured by reference and changed on later clicks, so it must be a member such as shown
// or regionShown, never a local. count must be above 0 for the modulo, which holds because both
// callers return early on an empty list. With count 3, index 2 reads "3 of 3" and the next click
// gives (2 + 1) % 3 = 0, back to the first.
void FindTab::addActions(QWidget* page, std::function<void()> use, int& index, int count,
                         const QString& countWord) {
  auto* actions = new QHBoxLayout;
  auto* useButton = button(QStringLiteral("Use this"), page, "useThis");
  QObject::connect(useButton, &QPushButton::clicked, page, std::move(use));
  auto* another = button(QStringLiteral("Show me another →"), page, "showAnother");
  QObject::connect(another, &QPushButton::clicked, page, [this, &index, count] {
    index = (index + 1) % count;
    refresh(true);
  });
  auto* of = new QLabel(countWord + QStringLiteral("%1 of %2").arg(index + 1).arg(count), page);
  of->setObjectName(QStringLiteral("optionCount"));
  kit::setTone(of, QStringLiteral("muted"));
  actions->addWidget(useButton);
  actions->addWidget(another);
  actions->addWidget(of);
  actions->addStretch(1);
  findBody->addLayout(actions);
}

void FindTab::drawRegion(const RegionTarget& rt) {
  CueStore& store = ctx.store;
  const Cue& cue = store.cue();
  QWidget* page = modeRow->parentWidget();

  // The shown fit goes back to the first when the selected times change.
  std::string timesKey;
  // Times are compared as text with two decimals, so 12.5 and 20 give "12.50,20.00,". Shifts too
  // small to change that text keep the fit the user was looking at.
  for (double t : rt.hitSecs) timesKey += QString::number(t, 'f', 2).toStdString() + ",";
  if (timesKey != regionKey) {
    regionKey = timesKey;
    regionShown = 0;
  }
  if (regionDoc != store.revision(StoreChange::Document) || !(regionTarget == rt)) {
    regionDoc = store.revision(StoreChange::Document);
    regionTarget = rt;
    fits = suggestRegion(cue, rt);
    if (readableOrderOn) fits = readableOrder(cue, rt, std::move(fits));
  }
  const int n = static_cast<int>(rt.hitSecs.size());
  findTop->addWidget(
      kit::heading(QStringLiteral("Fit %1 sync points with one tempo").arg(n), page));

  // Created before the empty check because both outcomes end with this button: under the message
  // when nothing fits, or under the list of hits.
  auto* clear = button(QStringLiteral("Clear selection"), page, "clearSelection");
  QObject::connect(clear, &QPushButton::clicked, page, [&store] { store.clearHitSelection(); });

  if (fits.empty()) {
    setPreview(Preview{});
    auto* none = new QLabel(QStringLiteral("No single tempo catches all of these. Try fewer sync "
                                           "points, or ones that are neighbors."),
                            page);
    none->setWordWrap(true);
    findBody->addWidget(none);
    findBody->addWidget(clear, 0, Qt::AlignLeft);
    return;
  }
  // An edit can shorten the list while the selected times stay the same, leaving regionShown past
  // the end. The empty case has already returned, so the upper bound is at least 0, as std::clamp
  // needs.
  regionShown = std::clamp(regionShown, 0, static_cast<int>(fits.size()) - 1);
  const RegionSuggestion& fit = fits[static_cast<std::size_t>(regionShown)];
  const int through = regionFitThroughBar(rt, fit);
  Preview pk;
  pk.kind = Preview::Kind::Region;
  pk.opts = regionApplyOpts(rt, fit);
  pk.through = through;
  setPreview(pk);

  const QString glyph = glyphOf(fit.denominator);
  const QString tempoText = QStringLiteral("%1=%2").arg(glyph, bpm(fit.denominatorTempo));
  auto [card, cl] = addCard(
      page, meterText(fit.numerator, fit.denominator), tempoText,
      QStringLiteral("%1 · %2 = %3")
          .arg(meterText(fit.numerator, fit.denominator), glyph, bpm(fit.denominatorTempo)));
  QLabel* verdict;
  if (fit.allWithinTolerance) {
    verdict = new QLabel(QStringLiteral("all %1 land spot-on").arg(n), card);
    kit::setTone(verdict, QStringLiteral("good"));
  } else {
    // The tone is judged by the worst hit in whole frames: with a tolerance of 1, a worst of 1 is
    // still "good" and 2 becomes "warn".
    const int w = fit.worstFramesOff;
    verdict = new QLabel(QStringLiteral("worst is %1 frame%2 off").arg(w).arg(plural(w)), card);
    kit::setTone(verdict,
                 w <= cue.toleranceFrames ? QStringLiteral("good") : QStringLiteral("warn"));
  }
  cl->addWidget(verdict);
  auto* regionNote = new QLabel(q(regionReadability(cue, rt, fit).note()), card);
  regionNote->setObjectName(QStringLiteral("readabilityNote"));
  kit::setTone(regionNote, QStringLiteral("muted"));
  cl->addWidget(regionNote);
  findBody->addWidget(card);

  const double fromBar = rt.fromBar;
  // A copy, because fit refers into fits, which a later refresh may replace while the button's
  // handler still holds its values.
  const RegionSuggestion f = fit;
  addActions(
      page,
      [&store, fromBar, through, f] {
        store.applyRegion(fromBar, through, f.beatUnitTempo, f.numerator, f.denominator,
                          f.endBeatUnitTempo);
      },
      regionShown, static_cast<int>(fits.size()), QString());

  for (const auto& h : fit.perHit) {
    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(QStringLiteral("bar %1").arg(store.displayBar(h.bar)), page));
    const FramesOff fo{h.exactFramesOff, h.framesOff, h.withinTolerance};
    auto* words = new QLabel(q(landingPhrase(fo)), page);
    kit::setTone(words, toneOf(framesClass(fo)));
    line->addWidget(words);
    line->addStretch(1);
    findBody->addLayout(line);
  }
  findBody->addWidget(clear, 0, Qt::AlignLeft);
}

void FindTab::drawSegment(const Segment& seg) {
  CueStore& store = ctx.store;
  const Cue& cue = store.cue();
  QWidget* page = modeRow->parentWidget();

  // Rounding to milliseconds gives a stable comparison: 12.3456 s becomes 12346. The default index
  // of -1 matches no real segment, so the first drawing fills the manual fields. Moving either end
  // of the segment by a millisecond or more also resets them and returns to the first suggestion.
  const SegKey sk{seg.index, std::llround(seg.fromSec * 1000), std::llround(seg.toSec * 1000)};
  if (!(sk == segKey)) {
    segKey = sk;
    shown = 0;
    resetManual(seg);
  }
  // Stays null when no hit carries the segment's end id; the segment is then treated as unpinned.
  const HitPoint* target = nullptr;
  for (const auto& h : cue.hits) {
    if (h.id == seg.toHitId) target = &h;
  }
  const std::optional<HitLock> pin = target ? target->lock : std::nullopt;

  // An unnamed sync point is called one, never left blank ("From  to ...").
  const bool fromUnnamed = seg.fromLabel && seg.fromLabel->empty();
  const QString from = !seg.fromLabel ? QStringLiteral("start (bar 1)")
                       : fromUnnamed  ? QStringLiteral("sync point")
                                      : q(*seg.fromLabel);
  const QString to = !seg.toLabel.empty() ? q(seg.toLabel)
                     : fromUnnamed        ? QStringLiteral("sync point")
                                          : QStringLiteral("this sync point");
  // The two-argument arg() replaces both places in one pass, so a label that itself contains "%2"
  // is shown as written.
  findTop->addWidget(kit::heading(QStringLiteral("From %1 to %2").arg(from, to), page));
  if (pin) {
    auto* line = new QHBoxLayout;
    auto* pinned =
        new QLabel(QStringLiteral("⌖ pinned to bar %1").arg(store.displayBar(pin->bar)), page);
    kit::setTone(pinned, QStringLiteral("amber"));
    auto* unpin = button(QStringLiteral("unpin"), page, "unpin");
    const std::string id = seg.toHitId;
    QObject::connect(unpin, &QPushButton::clicked, page,
                     [&store, id] { store.setHitLock(id, std::nullopt); });
    line->addWidget(pinned);
    line->addWidget(unpin);
    line->addStretch(1);
    findTop->addLayout(line);
  }

  // Manual mode ends here, before any suggestions are computed, and leaves the kept list untouched
  // for when the user switches back.
  if (manualMode) {
    modeManual->setChecked(true);
    manualBox->show();
    Preview pk;
    pk.kind = Preview::Kind::Segment;
    pk.opts = manualOpts(seg);
    setPreview(pk);
    return;
  }
  modeSuggest->setChecked(true);
  manualBox->hide();

  // Suggestions work in pure tempo time: held seconds come off the span, and
  // each suggestion counts the held time that its own bars will carry.
  const SegmentAsk ask = segmentAsk(store, seg);
  const SegmentTarget& st = ask.target;
  const std::optional<int> pinBar = ask.pinnedBar;
  if (suggestDoc != store.revision(StoreChange::Document) || !(suggestTarget == st) ||
      suggestPin != pinBar) {
    suggestDoc = store.revision(StoreChange::Document);
    suggestTarget = st;
    suggestPin = pinBar;
    suggestions = offeredSegmentSuggestions(store, seg);
    // Ordering comes before the cut, so an easily read suggestion from beyond the OFFERED limit
    // can still move into the visible list.
    if (readableOrderOn) suggestions = readableOrder(cue, st, std::move(suggestions));
    if (suggestions.size() > OFFERED) suggestions.resize(OFFERED);
  }

  if (suggestions.empty()) {
    setPreview(Preview{});
    auto* none = new QLabel(
        pin ? QStringLiteral("No sensible tempo lands this sync point at bar %1. Unpin it, or set "
                             "the tempo yourself.")
                  .arg(store.displayBar(pin->bar))
            : QStringLiteral("No sensible tempo lands this one. Try moving the sync point, or set "
                             "it yourself."),
        page);
    none->setObjectName(QStringLiteral("noSuggestion"));
    none->setWordWrap(true);
    findBody->addWidget(none);
    return;
  }
  const int count = static_cast<int>(suggestions.size());
  shown = std::clamp(shown, 0, count - 1);
  const Suggestion& s = suggestions[static_cast<std::size_t>(shown)];
  // Both conditions are needed: the end tempo is optional and is dereferenced below wherever ramp
  // is true. A ramp from 100 to 120 is marked "accel." and described as speeding up, one from 120
  // to 100 "rit." and slowing down.
  const bool ramp = s.kind == SuggestionKind::Ramp && s.endDenominatorTempo;
  const bool faster = ramp && *s.endDenominatorTempo > s.denominatorTempo;

  const ApplySegmentOpts opts = segmentApplyOpts(seg, s);
  Preview pk;
  pk.kind = Preview::Kind::Segment;
  pk.opts = opts;
  setPreview(pk);

  const QString glyph = glyphOf(s.denominator);
  const QString tempoText =
      ramp ? QStringLiteral("%1=%2→%3")
                 .arg(glyph, bpm(s.denominatorTempo), bpm(*s.endDenominatorTempo))
           : QStringLiteral("%1=%2").arg(glyph, bpm(s.denominatorTempo));
  QString marking =
      ramp ? QStringLiteral("%1 · %2 %3=%4→%5")
                 .arg(meterText(s.numerator, s.denominator),
                      faster ? QStringLiteral("accel.") : QStringLiteral("rit."), glyph,
                      bpm(s.denominatorTempo), bpm(*s.endDenominatorTempo))
           : QStringLiteral("%1 · %2 = %3")
                 .arg(meterText(s.numerator, s.denominator), glyph, bpm(s.denominatorTempo));
  if (const auto pivot = pivotHint(store, seg, s))
    marking += QStringLiteral(" (pivot: %1=%2)").arg(q(pivot->newGlyph), q(pivot->oldGlyph));
  auto [card, cl] = addCard(page, meterText(s.numerator, s.denominator), tempoText, marking);
  QString line = QStringLiteral("%1 bar%2").arg(s.bars).arg(plural(s.bars));
  if (ramp) line += faster ? QStringLiteral(" · speeding up") : QStringLiteral(" · slowing down");
  const FramesOff fo = framesOfSuggestion(s);
  line += QStringLiteral(" · catches “%1” %2").arg(to, q(landingPhrase(fo)));
  auto* catches = new QLabel(line, card);
  catches->setObjectName(QStringLiteral("suggestionLine"));
  catches->setWordWrap(true);
  cl->addWidget(catches);
  auto* note = new QLabel(q(segmentReadability(cue, st, s).note()), card);
  note->setObjectName(QStringLiteral("readabilityNote"));
  kit::setTone(note, QStringLiteral("muted"));
  cl->addWidget(note);
  findBody->addWidget(card);

  addActions(
      page,
      [this, opts] {
        // The options are fixed at drawing time, but the segment is fetched again on the click, as
        // the one passed to this method no longer exists by then.
        const auto current = ctx.store.selectedSegment();
        if (current) applyShown(*current, opts);
      },
      shown, count, QStringLiteral("option "));

  auto* alts = new QHBoxLayout;
  for (int i = 0; i < count; ++i) {
    const Suggestion& a = suggestions[static_cast<std::size_t>(i)];
    const bool aRamp = a.kind == SuggestionKind::Ramp && a.endDenominatorTempo;
    QString text = QStringLiteral("%1\n%2=%3")
                       .arg(meterText(a.numerator, a.denominator), glyphOf(a.denominator),
                            bpm(a.denominatorTempo));
    if (aRamp) text += QStringLiteral("→%1").arg(bpm(*a.endDenominatorTempo));
    text += QStringLiteral("\n") + q(landingPhrase(framesOfSuggestion(a)));
    auto* b = new QToolButton(page);
    b->setObjectName(QStringLiteral("alternative"));
    b->setText(text);
    b->setToolTip(q(a.label));
    b->setCheckable(true);
    b->setChecked(i == shown);
    // Clicking stores the position and rebuilds the whole row, so which button looks checked comes
    // from shown and not from the buttons' own toggling.
    QObject::connect(b, &QToolButton::clicked, page, [this, i] {
      shown = i;
      refresh(true);
    });
    alts->addWidget(b);
  }
  alts->addStretch(1);
  findBody->addLayout(alts);
}

// Applies the options, announces the result and moves on to the following segment, so a cue can be
// worked through in order. The preview is dropped first, so it does not linger over the changed
// document.
void FindTab::applyShown(const Segment& seg, const ApplySegmentOpts& opts) {
  CueStore& store = ctx.store;
  const Segment applied = seg;  // the segment list changes with the apply
  const int index = seg.index;
  clearPreview();
  store.applySegment(opts);
  store.flash(segmentAppliedNotice(store, applied, opts));

  // The size is read after the apply, since that may have changed the list. With 4 segments, index
  // 2 moves on to 3, while index 3 gives 4, which is past the end, and the selection is cleared.
  const int next = index + 1;
  if (next < static_cast<int>(store.segments().size())) {
    store.selectSegment(next);
  } else {
    store.selectSegment(std::nullopt);
  }
}

}  // namespace tf::ui::tempo_tools
