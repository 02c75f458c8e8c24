// Runs the companion plugin against the stand-in MuseScore, reporting to the
// follow server on the port given after "--" (then the plugin file and the start
// position in milliseconds). Status lines are logged as "EVENT status …".
import QtQuick 2.15
import MuseScore 3.0

Item {
    id: root
    width: 340
    height: 150
    property var plugin: null

    Score {
        id: score
        measures: 150
    }

    function log(line) { console.log("EVENT " + line); }

    Component.onCompleted: {
        var args = Qt.application.arguments;
        var at = 0;
        while (at < args.length && args[at] !== "--")
            ++at;
        var port = args[at + 1];
        var pluginFile = args[at + 2];
        var startMs = Number(args[at + 3]);
        var component = Qt.createComponent("file://" + encodeURI(pluginFile));
        if (component.status !== Component.Ready) {
            log("error " + component.errorString());
            Qt.exit(3);
            return;
        }
        plugin = component.createObject(root, { "host": "http://127.0.0.1:" + port, "curScore": score });
        if (!plugin) {
            log("error could not create the plugin");
            Qt.exit(3);
            return;
        }
        plugin.playbackModel.positionMs = startMs;
        plugin.statusChanged.connect(function () { log("status " + plugin.status); });
        plugin.applyStatusChanged.connect(function () { log("applyStatus " + plugin.applyStatus); });
        log("ready " + plugin.title + " | " + plugin.status);
    }

    // The test ends the run; this only bounds it.
    Timer {
        interval: 60000
        running: true
        onTriggered: Qt.exit(2)
    }
}
