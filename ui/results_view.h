// The results of a job in a dialog of the window's style: every file that was not simply done, in a
// sortable table that shows all rows however many, with copy (Ctrl+C) and "Save as text…".
#pragma once

#include <functional>
#include <vector>

#include <QDialog>
#include <QString>

#include "ui/results_model.h"

class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QTableView;

namespace quillvane {

// Asks where to save: (parent, title, proposed path, filter); empty text when the user cancels. The
// window's save dialog has this form, so tests can answer in its place.
using SaveFileDialog = std::function<QString(QWidget*, const QString&, const QString&, const QString&)>;

// The toolkit's own save dialog.
SaveFileDialog toolkit_save_dialog();

// Reached by keyboard alone: the table has the focus first, Tab goes on to Copy, "Save as text…" and
// Close, Escape closes. Each part carries an object name and an accessible name.
class ResultsView : public QDialog {
    Q_OBJECT

  public:
    // `summary` is the job's final status line, shown whole above the table.
    ResultsView(QWidget* parent, const QString& summary, std::vector<ResultRow> rows,
                SaveFileDialog save_dialog = toolkit_save_dialog());

    // The selected rows in the order shown, one line each (all rows when none is selected).
    QString selected_text() const;
    // The summary, a header line and every row in the order shown: what "Save as text…" writes.
    QString report_text() const;

  public slots:
    // Puts selected_text() on the clipboard.
    void copy_selection();
    // Asks for a path and writes report_text() there, readable by its owner only; the outcome shows in
    // the dialog.
    void save_as_text();

  private:
    void fit_columns();
    QString rows_text(const QList<int>& view_rows) const;

    SaveFileDialog save_dialog_;
    ResultsModel* model_ = nullptr;
    QSortFilterProxyModel* sorted_ = nullptr;
    QLabel* summary_label_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* message_label_ = nullptr;
    QPushButton* btn_copy_ = nullptr;
    QPushButton* btn_save_ = nullptr;
    QPushButton* btn_close_ = nullptr;
};

}  // namespace quillvane
