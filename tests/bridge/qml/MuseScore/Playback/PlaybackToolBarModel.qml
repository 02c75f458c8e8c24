// Stand-in for MuseScore's playback toolbar model: items[1] is the play/pause
// button (icon 62409 while playing), playTime the position as a time of day.
import QtQml 2.15

QtObject {
    id: model
    property real positionMs: 0
    property bool playing: false
    property var items: []
    readonly property var playTime: new Date(2000, 0, 1, 0, 0, 0, Math.round(positionMs))

    function load() {
        console.log("EVENT load");
        items = [{ "id": "rewind", "icon": 62400 }, { "id": "play", "icon": 62408 }];
    }

    function handleMenuItem(id) {
        console.log("EVENT handleMenuItem " + id);
        if (id !== "play")
            return;
        playing = !playing;
        items = [items[0], { "id": "play", "icon": playing ? 62409 : 62408 }];
    }

    // While playing the position runs on.
    property Timer clock: Timer {
        interval: 50
        repeat: true
        running: model.playing
        onTriggered: model.positionMs += 50
    }
}
