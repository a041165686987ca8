// The results dialog: a table over the results model, sorted through a proxy, with copy and save.
#include "ui/results_view.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

#include "ui/style.h"

namespace quillvane {

// Shows a job's result rows in a sortable table and gives them out as text, to the clipboard or to
// a file. The rows live in a ResultsModel, and a sort proxy between it and the table decides the
// order shown. The text methods therefore collect proxy row numbers, and rows_text() maps them
// back to the model's rows. The save dialog is a callable handed to the constructor, so
// save_as_text() depends only on the path it returns. The constructor attaches the model before it
// sizes columns or touches the selection, as both need it.
SaveFileDialog toolkit_save_dialog() {
    return [](QWidget* parent, const QString& title, const QString& start, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, title, start, filter);
    };
}

namespace {

QPushButton* action_button(const QString& text, const char* object_name) {
    auto* b = new QPushButton(text);
    b->setObjectName(QLatin1String(object_name));
    b->setAccessibleName(text);
    // Enter in the table must not press a button behind the user's back.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

ResultsView::ResultsView(QWidget* parent, const QString& summary, std::vector<ResultRow> rows,
                         SaveFileDialog save_dialog)
    : QDialog(parent), save_dialog_(std::move(save_dialog)) {
    setWindowTitle(QStringLiteral("Details"));
    setObjectName(QStringLiteral("results_view"));
    setAccessibleName(QStringLiteral("Job details"));
    QVBoxLayout* layout = dark_dialog_body(this);

    summary_label_ = new QLabel(summary);
    summary_label_->setObjectName(QStringLiteral("results_summary"));
    // The whole line, wrapped rather than cut.
    summary_label_->setWordWrap(true);
    summary_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(summary_label_);

    // Taken before the rows are moved into the model, after which the vector's size can no longer
    // be relied on.
    const int count = static_cast<int>(rows.size());
    model_ = new ResultsModel(std::move(rows), this);
    sorted_ = new QSortFilterProxyModel(this);
    sorted_->setSourceModel(model_);
    sorted_->setSortRole(ResultsModel::SORT_ROLE);

    table_ = new QTableView();
    table_->setObjectName(QStringLiteral("results_table"));
    table_->setAccessibleName(QStringLiteral("Files and what happened to them"));
    table_->setAccessibleDescription(QStringLiteral("%1 rows. Ctrl+C copies the selected rows.").arg(count));
    table_->setModel(sorted_);
    table_->setSortingEnabled(true);
    // Ascending order on the sort role compares the enum numbers, so Failed rows come first and
    // Warning rows last.
    table_->sortByColumn(ResultsModel::WHAT, Qt::AscendingOrder);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setAlternatingRowColors(true);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 8);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    layout->addWidget(table_, 1);
    // Has to follow setModel(), because the header has no sections to size until the table has a
    // model.
    fit_columns();
    table_->setTabKeyNavigation(false);  // Tab leaves the table for the buttons
    if (count > 0) {
        // The keyboard starts on the first row without selecting it: Copy then takes every row.
        table_->selectionModel()->setCurrentIndex(sorted_->index(0, 0), QItemSelectionModel::NoUpdate);
    }
    auto* copy = new QAction(QStringLiteral("Copy"), table_);
    copy->setShortcut(QKeySequence::Copy);
    // The shortcut works only while the table or a child of it has the focus, so Ctrl+C stays free
    // for text selected in the summary.
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copy, &QAction::triggered, this, &ResultsView::copy_selection);
    table_->addAction(copy);
    // The context menu is built from the table's own actions, so the one Copy action serves both
    // the shortcut and the menu.
    table_->setContextMenuPolicy(Qt::ActionsContextMenu);

    message_label_ = new QLabel();
    message_label_->setObjectName(QStringLiteral("results_message"));
    message_label_->setWordWrap(true);
    layout->addWidget(message_label_);

    auto* actions = new QHBoxLayout();
    btn_copy_ = action_button(QStringLiteral("Copy"), "btn_copy_results");
    btn_copy_->setToolTip(
        QStringLiteral("Copy the selected rows, or all rows when none is selected (Ctrl+C)"));
    btn_save_ = action_button(QStringLiteral("Save as text\u2026"), "btn_save_results");
    btn_close_ = action_button(QStringLiteral("Close"), "btn_close_results");
    connect(btn_copy_, &QPushButton::clicked, this, &ResultsView::copy_selection);
    connect(btn_save_, &QPushButton::clicked, this, &ResultsView::save_as_text);
    connect(btn_close_, &QPushButton::clicked, this, &ResultsView::accept);
    actions->addWidget(btn_copy_);
    actions->addWidget(btn_save_);
    actions->addStretch(1);
    actions->addWidget(btn_close_);
    layout->addLayout(actions);

    setTabOrder(table_, btn_copy_);
    setTabOrder(btn_copy_, btn_save_);
    setTabOrder(btn_save_, btn_close_);
    resize(1080, 560);
    table_->setFocus();
}

// Reads the source model rather than the proxy, since the order of rows does not change which text
// is widest.
void ResultsView::fit_columns() {
    // The style sheet's font is the one the cells use.
    table_->ensurePolished();
    table_->horizontalHeader()->ensurePolished();
    const QFontMetrics fm = table_->fontMetrics();
    // Header titles are measured in bold so that the width holds even where the header is drawn
    // bold.
    QFont bold = table_->horizontalHeader()->font();
    bold.setBold(true);
    const QFontMetrics header_fm(bold);
    constexpr int PADDING = 28;
    constexpr int SORT_MARK = 24;
    struct Bounds {
        int column;
        int cap;
    };
    // Name, what happened and reason as wide as their longest text, within bounds, so that a reason
    // reads whole; the details take the rest, and every text is whole in its tooltip and its copy.
    for (const Bounds b : {Bounds{ResultsModel::NAME, 300}, Bounds{ResultsModel::WHAT, 200},
                           Bounds{ResultsModel::REASON, 420}}) {
        // The header's own font, and room for its sort mark.
        int width =
            header_fm.horizontalAdvance(model_->headerData(b.column, Qt::Horizontal).toString()) + SORT_MARK;
        // Stops as soon as the cap is reached, because the min() below would give the cap anyway,
        // which spares measuring the rest of a long list.
        for (int r = 0; r < model_->rowCount() && width < b.cap; ++r) {
            width = std::max(width, fm.horizontalAdvance(model_->index(r, b.column).data().toString()));
        }
        // With the Name cap of 300, a widest text of 250 gives 278, while one of 290 gives 318 and
        // is held to 300.
        table_->setColumnWidth(b.column, std::min(width + PADDING, b.cap));
    }
}

QString ResultsView::rows_text(const QList<int>& view_rows) const {
    QStringList lines;
    for (const int r : view_rows) {
        // view_rows are positions on screen, which differ from the model's rows once sorted.
        // Column 0 serves for the mapping, as only the row is used.
        lines << _row_text(model_->row(sorted_->mapToSource(sorted_->index(r, 0)).row()));
    }
    return lines.join(QLatin1Char('\n'));
}

QString ResultsView::selected_text() const {
    QList<int> view_rows;
    for (const QModelIndex& i : table_->selectionModel()->selectedRows()) {
        view_rows << i.row();
    }
    // No selection means every row, which is the state the dialog opens in.
    if (view_rows.isEmpty()) {
        for (int r = 0; r < sorted_->rowCount(); ++r) {
            view_rows << r;
        }
    }
    // The selection model does not promise screen order: rows 5 and 2 may come in the order they
    // were picked, and are copied as 2, 5.
    std::sort(view_rows.begin(), view_rows.end());
    return rows_text(view_rows);
}

// Ignores the selection, unlike selected_text(). The result is the summary, a blank line, the
// tab-joined column titles, then one line for each row.
QString ResultsView::report_text() const {
    QList<int> view_rows;
    for (int r = 0; r < sorted_->rowCount(); ++r) {
        view_rows << r;
    }
    QStringList header;
    for (int c = 0; c < ResultsModel::COLUMN_COUNT; ++c) {
        header << model_->headerData(c, Qt::Horizontal).toString();
    }
    QString text = summary_label_->text() + QStringLiteral("\n\n") + header.join(QLatin1Char('\t'));
    // Without rows the text ends after the titles, with the single closing line break and no empty
    // line.
    if (!view_rows.isEmpty()) {
        text += QLatin1Char('\n') + rows_text(view_rows);
    }
    return text + QLatin1Char('\n');
}

void ResultsView::copy_selection() {
    QGuiApplication::clipboard()->setText(selected_text());
    message_label_->setText(QStringLiteral("Copied."));
}

void ResultsView::save_as_text() {
    const QString path = save_dialog_(this, QStringLiteral("Save the details as text"),
                                      QDir::home().filePath(QStringLiteral("quillvane-details.txt")),
                                      QStringLiteral("Text files (*.txt);;All files (*)"));
    // An empty path means the user cancelled; nothing is written and the message stays as it was.
    if (path.isEmpty()) {
        return;
    }
    QSaveFile file(path);
    const QByteArray bytes = report_text().toUtf8();
    // The names of the user's files: readable by the owner only, as the run log is.
    const bool saved = file.open(QIODevice::WriteOnly) &&
                       file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                       file.write(bytes) == bytes.size() && file.commit();
    // The two-argument arg() fills both places in one pass, so a path that itself contains %2 is
    // not filled in by the error text.
    message_label_->setText(saved ? QStringLiteral("Saved: %1").arg(QDir::toNativeSeparators(path))
                                  : QStringLiteral("Could not save %1: %2")
                                        .arg(QDir::toNativeSeparators(path), file.errorString()));
}

}  // namespace quillvane
