// The results rows and their table model.
#include "ui/results_model.h"

namespace quillvane {

// Turns result rows into cell values for a table and into tab-separated lines for copying. data()
// picks a cell's raw text by column and then shapes it by role, while _row_text() builds a whole
// line without going through the model. Both pass the free-text fields through _visible_text(), so
// a cell and its copy show the same characters.
QString result_kind_text(ResultKind kind) {
    switch (kind) {
        case ResultKind::Failed:
            return QStringLiteral("Failed");
        case ResultKind::Kept:
            return QStringLiteral("Kept both");
        case ResultKind::Skipped:
            return QStringLiteral("Skipped");
        case ResultKind::NotProcessed:
            return QStringLiteral("Not processed");
        case ResultKind::Renamed:
            return QStringLiteral("Renamed");
        case ResultKind::Warning:
            return QStringLiteral("Warning");
    }
    // Reached only by a value outside the enumerators. With no default label, a compiler can warn
    // when a new kind has no case.
    return QString();
}

QString _visible_text(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() != QChar::Other_Control) {
            out += c;
        } else if (c == QLatin1Char('\t')) {
            out += QStringLiteral("\\t");
        } else if (c == QLatin1Char('\n')) {
            out += QStringLiteral("\\n");
        } else if (c == QLatin1Char('\r')) {
            out += QStringLiteral("\\r");
        } else {
            // Two hex digits padded with zero are enough, since control characters end at 0x9f:
            // 0x1b gives \x1b and 0x07 gives \x07.
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        }
    }
    return out;
}

// Tabs inside the fields are already escaped, so a line holds exactly three real tabs and splits
// back into four columns.
QString _row_text(const ResultRow& row) {
    return QStringList{_visible_text(row.name), result_kind_text(row.kind), _visible_text(row.reason),
                       _visible_text(row.detail)}
        .join(QLatin1Char('\t'));
}

ResultsModel::ResultsModel(std::vector<ResultRow> rows, QObject* parent)
    : QAbstractTableModel(parent), rows_(std::move(rows)) {}

int ResultsModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells in a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant ResultsModel::data(const QModelIndex& index, int role) const {
    // Only the row is checked here; an unknown column falls to the default of the switch below.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const ResultRow& r = row(index.row());
    // Must come before the text is chosen: concern sorts by enum number, Failed 0 up to Warning 5,
    // where the texts would sort by alphabet.
    if (role == SORT_ROLE && index.column() == WHAT) {
        return static_cast<int>(r.kind);
    }
    QString text;
    switch (index.column()) {
        case NAME:
            text = r.name;
            break;
        case WHAT:
            text = result_kind_text(r.kind);
            break;
        case REASON:
            text = r.reason;
            break;
        case DETAIL:
            text = r.detail;
            break;
        default:
            return {};
    }
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return _visible_text(text);
        case Qt::ToolTipRole:
            // An invalid QVariant means no tooltip, so an empty cell does not pop up an empty box.
            return text.isEmpty() ? QVariant() : QVariant(_visible_text(text));
        case SORT_ROLE:
            return text.toCaseFolded();
        default:
            return {};
    }
}

QVariant ResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
        case NAME:
            return QStringLiteral("Name");
        case WHAT:
            return QStringLiteral("What happened");
        case REASON:
            return QStringLiteral("Reason");
        case DETAIL:
            return QStringLiteral("Details");
        default:
            return {};
    }
}

}  // namespace quillvane
