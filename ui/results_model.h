// The rows of a job's results view: each file that was not simply done, what happened to it and why,
// as plain data, and the table model over them.
#pragma once

#include <vector>

#include <QAbstractTableModel>
#include <QString>

namespace quillvane {

// What happened to one entry. The order is the order of concern, the view's first sort.
enum class ResultKind { Failed, Kept, Skipped, NotProcessed, Renamed, Warning };

// "Failed", "Kept both", "Skipped", "Not processed", "Renamed", "Warning".
QString result_kind_text(ResultKind kind);

struct ResultRow {
    QString name;  // the original name (from the header when it is known), or its path in the job folder
    ResultKind kind = ResultKind::Failed;
    QString reason;  // in plain words: "Wrong password or key"
    QString detail;  // the technical text, as the log has it
};

// Text shown for a field: control characters made visible ("\t", "\n", "\x1b"), so that a name with a
// tab or a line break reads as it is stored and keeps one line of a copy to one row.
QString _visible_text(const QString& text);

// One row as a line of text: its four fields, made visible, joined by tabs.
QString _row_text(const ResultRow& row);

// The columns Name, What happened, Reason, Details. Display text is made visible; the tooltip holds the
// whole text; SORT_ROLE orders "What happened" by concern and the other columns by their text,
// ignoring letter case.
class ResultsModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    enum Column { NAME, WHAT, REASON, DETAIL, COLUMN_COUNT };
    static constexpr int SORT_ROLE = Qt::UserRole;

    explicit ResultsModel(std::vector<ResultRow> rows, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const ResultRow& row(int r) const { return rows_[static_cast<std::size_t>(r)]; }

  private:
    std::vector<ResultRow> rows_;
};

}  // namespace quillvane
