// Stand-in for MuseScore's element type names.
import QtQml 2.15

QtObject {
    enum Type { TIMESIG, TEMPO_TEXT, GRADUAL_TEMPO_CHANGE, STAFF_TEXT }
}
