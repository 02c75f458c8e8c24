// Tallyframe Follow — companion plugin for MuseScore Studio 4.4+
//
// Sends MuseScore's playback position to Tallyframe on this machine, over the
// loopback address 127.0.0.1 port 7391 only (nothing leaves the computer), so
// that pressing play in MuseScore rolls Tallyframe's picture in sync. Tallyframe
// answers with transport commands and score edits, which this plugin carries out.
//
// Install:
//   1. Copy this file into the MuseScore Plugins folder:
//        Windows: %USERPROFILE%\Documents\MuseScore4\Plugins
//        macOS:   ~/Documents/MuseScore4/Plugins
//   2. In MuseScore, enable it under Home → Plugins → "Tallyframe Follow".
//   3. Run it from the Plugins menu and keep its little window open.
//   4. In Tallyframe (desktop), turn on "⇅ follow" in the transport.
//
// Playback-position access goes through MuseScore.Playback's PlaybackToolBarModel.

import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Layouts 1.15
import MuseScore 3.0

MuseScore {
    id: plugin
    version: "1.0"
    title: "Tallyframe Follow"
    description: "Streams playback position to Tallyframe (localhost) so its picture follows MuseScore."
    pluginType: "dialog"
    categoryCode: "playback"
    requiresScore: false
    width: 340
    height: 150

    property var playbackModel: null
    property bool wasPlaying: false
    property real lastSentSeconds: -1
    property bool reachable: false
    property string status: "starting…"
    property string host: "http://127.0.0.1:7391"
    property int heartbeat: 0
    property string applyStatus: ""

    Component.onCompleted: {
        try {
            plugin.playbackModel = Qt.createQmlObject(
                "import MuseScore.Playback 1.0\nPlaybackToolBarModel {}\n",
                plugin, "tallyframePlaybackModel");
            if (plugin.playbackModel) {
                plugin.playbackModel.load();
                plugin.status = "watching MuseScore playback…";
            }
        } catch (e) {
            plugin.status = "This MuseScore version doesn't expose the playback model (needs 4.4+): " + e;
        }
    }

    // The toolbar's playback time (a time of day) in seconds.
    function playSeconds() {
        if (!plugin.playbackModel)
            return 0;
        var t = plugin.playbackModel.playTime;
        if (!t)
            return 0;
        return t.getHours() * 3600 + t.getMinutes() * 60 + t.getSeconds() + t.getMilliseconds() / 1000;
    }

    // The play/pause button shows the pause icon while MuseScore plays.
    function isPlaying() {
        var m = plugin.playbackModel;
        if (!m || !m.items || m.items.length < 2)
            return false;
        return m.items[1].icon === 62409;
    }

    function togglePlayback() {
        var was = plugin.isPlaying();
        var m = plugin.playbackModel;
        try {
            if (m && m.items && m.items.length >= 2 && m.items[1].id) {
                m.handleMenuItem(m.items[1].id);
                plugin.status = "⇆ toggled playback (toolbar)";
                return;
            }
        } catch (toolbarError) {
            // fall through to the actions
        }
        try {
            plugin.cmd("play");
            plugin.status = "⇆ toggled playback (cmd)";
            return;
        } catch (cmdError) {
            // next attempt
        }
        try {
            plugin.cmd("undo-redo-toggle-play");
            plugin.status = "⇆ toggled playback (action)";
            return;
        } catch (actionError) {
            // all refused
        }
        plugin.status = "Tallyframe asked to " + (was ? "stop" : "play")
            + " but this MuseScore refuses all transport commands";
    }

    // A cursor at the start of a bar (1 = the first), or null past the score end.
    function cursorAtBar(bar) {
        var c = plugin.curScore.newCursor();
        c.rewind(0);
        for (var i = 1; i < bar; ++i) {
            if (!c.nextMeasure())
                return null;
        }
        return c;
    }

    function tempoText(qpm) {
        var t = plugin.newElement(Element.TEMPO_TEXT);
        t.tempo = qpm / 60;
        t.tempoFollowText = true;
        t.text = "<sym>metNoteQuarterUp</sym> = " + Math.round(qpm);
        return t;
    }

    // Carries out one score edit as one undo step, then saves the score.
    function applyEdit(e) {
        plugin.applyStatus = "apply: got " + e.kind + " @bar " + e.bar + "…";
        if (!plugin.curScore) {
            plugin.applyStatus = "apply: NO SCORE OPEN in MuseScore";
            return;
        }
        var score = plugin.curScore;
        var step = "start";
        try {
            var unit = e.beatUnit ? e.beatUnit : 4;
            var qpm = e.bpm ? e.bpm * (4 / unit) : 0;
            var done = "";
            score.startCmd();
            step = "select bar " + e.bar;
            var cur = plugin.cursorAtBar(e.bar);
            if (!cur) {
                score.endCmd(true);
                plugin.applyStatus = "apply: bar " + e.bar + " is past the score end";
                return;
            }
            if (e.kind === "meter") {
                step = "make timesig";
                var ts = plugin.newElement(Element.TIMESIG);
                step = "set " + e.numerator + "/" + e.denominator;
                ts.timesig = plugin.fraction(e.numerator, e.denominator);
                step = "add to score";
                cur.add(ts);
                done = "✓ applied " + e.numerator + "/" + e.denominator + " at bar " + e.bar;
            } else if (e.kind === "tempo") {
                // A mark inside the bar cannot be placed from here; putting it on the
                // downbeat would move every later hit.
                if (e.beat > 1) {
                    score.endCmd(true);
                    plugin.applyStatus = "apply: tempo on beat " + e.beat + " must be written by hand";
                    return;
                }
                step = "make tempo text";
                var mark = plugin.tempoText(qpm);
                step = "add tempo";
                cur.add(mark);
                done = "✓ applied tempo " + Math.round(qpm) + " at bar " + e.bar;
            } else if (e.kind === "ramp") {
                step = "select ramp range";
                var endCur = plugin.cursorAtBar(e.endBar);
                var accel = e.endBpm > e.bpm;
                var word = accel ? "accel." : "rit.";
                var g = plugin.newElement(Element.GRADUAL_TEMPO_CHANGE);
                var line = false;
                if (g && endCur && score.selection) {
                    try {
                        step = "range-select bars " + e.bar + "–" + e.endBar;
                        score.selection.selectRange(cur.segment.tick, endCur.segment.tick,
                                                    cur.staffIdx, cur.staffIdx + 1);
                        step = "configure ramp";
                        g.tempoChangeType = accel ? 0 : 1;
                        g.beginText = word;
                        step = "add ramp spanner";
                        cur.add(g);
                        line = true;
                    } catch (spannerError) {
                        line = false;
                    }
                }
                if (!line) {
                    step = "ramp fallback (word + target)";
                    var st = plugin.newElement(Element.STAFF_TEXT);
                    st.text = word;
                    cur.add(st);
                }
                if (endCur)
                    endCur.add(plugin.tempoText(e.endBpm * (4 / unit)));
                done = "✓ applied " + word + " bars " + e.bar + "–" + e.endBar + (line ? " (line)" : " (word)");
            } else {
                score.endCmd(true);
                plugin.applyStatus = "apply: unknown kind " + e.kind;
                return;
            }
            plugin.applyStatus = done;
            score.endCmd();
            plugin.cmd("file-save");
        } catch (err) {
            try {
                score.endCmd(true);
            } catch (rollbackError) {
                // nothing more to undo
            }
            plugin.applyStatus = "apply FAILED at [" + step + "]: " + err;
        }
    }

    // Reports the transport and carries out the answer's command.
    function send(playing, seconds) {
        var xhr = new XMLHttpRequest();
        xhr.onreadystatechange = function () {
            if (xhr.readyState !== XMLHttpRequest.DONE)
                return;
            if (xhr.status !== 200) {
                plugin.reachable = false;
                plugin.status = "Tallyframe not reachable. Is “⇅ follow” switched on there?";
                return;
            }
            plugin.reachable = true;
            plugin.status = (playing ? "▶ following at " : "⏸ parked at ") + seconds.toFixed(2) + " s";
            var answer;
            try {
                answer = JSON.parse(xhr.responseText === "" ? "{}" : xhr.responseText);
            } catch (notJson) {
                return;
            }
            if (!answer)
                return;
            if (answer.command === "play") {
                if (!plugin.isPlaying())
                    plugin.togglePlayback();
            } else if (answer.command === "stop") {
                if (plugin.isPlaying())
                    plugin.togglePlayback();
            } else if (answer.command === "apply") {
                plugin.applyEdit(answer);
            }
        };
        xhr.open("GET", plugin.host + "/transport?playing=" + (playing ? 1 : 0)
                 + "&seconds=" + seconds.toFixed(3) + "&v=3");
        xhr.setRequestHeader("X-Tallyframe", "1");
        xhr.send();
    }

    Timer {
        interval: 100
        running: true
        repeat: true
        onTriggered: {
            if (!plugin.playbackModel)
                return;
            var playing = plugin.isPlaying();
            var seconds = plugin.playSeconds();
            plugin.heartbeat = (plugin.heartbeat + 1) % 3;
            if (playing || playing !== plugin.wasPlaying
                    || Math.abs(seconds - plugin.lastSentSeconds) > 0.02 || plugin.heartbeat === 0) {
                plugin.send(playing, seconds);
                plugin.lastSentSeconds = seconds;
                plugin.wasPlaying = playing;
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 6

        Label {
            text: "Tallyframe Follow · v3"
            font.bold: true
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: plugin.status
            color: plugin.reachable ? "#4caf7d" : palette.text
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            visible: plugin.applyStatus !== ""
            text: plugin.applyStatus
            color: plugin.applyStatus.indexOf("FAILED") >= 0 ? "#c0392b" : "#f5a623"
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            opacity: 0.65
            font.pixelSize: 12
            text: "Keep this window open. Press play in MuseScore.\nTallyframe's picture follows."
        }
    }
}
