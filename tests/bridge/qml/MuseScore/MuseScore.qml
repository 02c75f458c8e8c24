// Stand-in for MuseScore's plugin base type, as far as the companion plugin uses it.
// Like the real one it is a visual item. Every call is logged as a "EVENT …" line.
import QtQuick 2.15

Item {
    property string version
    property string title
    property string description
    property string pluginType
    property string categoryCode
    property bool requiresScore: true
    property var curScore: null
    // Action names that throw, as a MuseScore that refuses them would.
    property var refusedActions: []

    function newElement(type) {
        var names = ["TIMESIG", "TEMPO_TEXT", "GRADUAL_TEMPO_CHANGE", "STAFF_TEXT"];
        return { "type": names[type] };
    }

    function fraction(numerator, denominator) {
        return { "numerator": numerator, "denominator": denominator };
    }

    function cmd(name) {
        console.log("EVENT cmd " + name);
        if (refusedActions.indexOf(name) >= 0)
            throw new Error("action refused: " + name);
    }
}
