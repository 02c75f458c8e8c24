// Stand-in for an open score of `measures` bars (4/4, 1920 ticks a bar).
// Cursors move bar by bar; added elements and undo steps are logged as "EVENT …" lines.
import QtQml 2.15

QtObject {
    id: score
    property int measures: 150
    property bool rangeSelectionFails: false
    property var selection: ({
        "selectRange": function (startTick, endTick, startStaff, endStaff) {
            console.log("EVENT selectRange " + startTick + " " + endTick + " " + startStaff + " " + endStaff);
            if (score.rangeSelectionFails)
                throw new Error("no range selection");
            return true;
        }
    })

    function startCmd() { console.log("EVENT startCmd"); }
    function endCmd(rollback) { console.log(rollback ? "EVENT endCmd rollback" : "EVENT endCmd"); }

    function newCursor() {
        return {
            "bar": 1,
            "staffIdx": 0,
            "segment": { "tick": 0 },
            "rewind": function (mode) { this.bar = 1; this.segment = { "tick": 0 }; },
            "nextMeasure": function () {
                if (this.bar >= score.measures)
                    return false;
                this.bar += 1;
                this.segment = { "tick": (this.bar - 1) * 1920 };
                return true;
            },
            "add": function (element) { console.log("EVENT add bar " + this.bar + " " + JSON.stringify(element)); }
        };
    }
}
