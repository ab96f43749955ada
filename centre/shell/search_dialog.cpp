/*
 * Runs the scale search dialog. The dialog reads a pair of IPv4 addresses, then hands their range
 * to a ParallelProbe in one or more passes. Each pass feeds addresses through the next callback,
 * builds a driver object per probe, and takes the address's turn in ScaleQueue before probing it.
 * Results come back to this thread through RunProbe and are inserted into the table in address
 * order. The range and the cycle switch are read from the configuration file's ScaleSearch element
 * when the dialog is built, and saved again when it is destroyed. Stop requests from the button,
 * Esc, Cancel and window close all go to the running probe through probe_.
 */
#include "centre/shell/search_dialog.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>

#include "centre/shell/parallel_probe.h"
#include "centre/shell/scale_queue.h"
#include "centre/shell/strings.h"
#include "common/system_utils.h"

namespace centre {

namespace {

// Every address check in this file treats a result of 0 as "not an address", so an empty or
// half-typed field disables the search.
uint32_t Ip(const QLineEdit* edit) {
    return IPStrToInt(edit->text().toStdString());
}

QString IpText(uint32_t address) {
    return QString("%1.%2.%3.%4")
        .arg(address >> 24)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

// Marks the field red while it holds no usable address and clears the style once it does. It runs
// on every keystroke and again when editing ends.
void ShowValidity(QLineEdit* edit) {
    bool valid = Ip(edit) != 0;
    edit->setStyleSheet(valid ? QString() : QString("QLineEdit { background: #FFD0D0; color: #C00000; }"));
}

}  // namespace

bool NextSearchAddress(uint32_t& address) {
    uint32_t o[4] = {address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF};
    auto join = [&] { address = (o[0] << 24) | (o[1] << 16) | (o[2] << 8) | o[3]; };
    auto inc = [](uint32_t& octet) { octet = (octet + 1) & 0xFF; };
    inc(o[3]);
    if (o[3] < 255) return join(), true;
    o[3] = 1;
    inc(o[2]);
    if (o[2] < 255) return join(), true;
    o[2] = 0;
    inc(o[1]);
    if (o[1] < 255) return join(), true;
    o[1] = 0;
    inc(o[0]);
    join();
    return o[0] < 255;
}

void DefaultSearchRange(QString& from, QString& to) {
    // The host name usually resolves to 127.0.1.1 here, which would propose a
    // useless range: the first address of a real interface is taken instead.
    uint32_t address = 0;
    ifaddrs* list = nullptr;
    // Takes the first IPv4 interface address outside 127.x.x.x and stops at it. If the call fails
    // or no such address exists, address stays 0.
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i && address == 0; i = i->ifa_next) {
            if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
            uint32_t a = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
            if ((a >> 24) != 127) address = a;
        }
        freeifaddrs(list);
    }
    QString prefix =
        QString("%1.%2.%3.").arg(address >> 24).arg((address >> 16) & 0xFF).arg((address >> 8) & 0xFF);
    from = prefix + "1";
    to = prefix + "254";
}

TScaleSearchForm::TScaleSearchForm(QWidget* parent, bool singleChoice, com::OleObject driver,
                                   MProgrammSettings& settings)
    : QDialog(parent), SingleChoice(singleChoice), driver_(std::move(driver)), settings_(settings) {
    setObjectName("ScaleSearchForm");
    setWindowTitle("Scale network search...");
    resize(520, 440);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel("Make sure that the scale is on and its IP address is set properly prior to the search!"));

    auto* range = new QGroupBox("Addresses range for the search");
    auto* rangeRow = new QHBoxLayout(range);
    // The validator only limits the characters and the length. Text such as "1.2.3" still passes,
    // so ShowValidity and UpdateButtons make the real check.
    auto* validator = new QRegularExpressionValidator(QRegularExpression("[0-9.]{0,15}"), this);
    strIPFrom = new QLineEdit;
    strIPFrom->setObjectName("strIPFrom");
    strIPTo = new QLineEdit;
    strIPTo->setObjectName("strIPTo");
    for (QLineEdit* edit : {strIPFrom, strIPTo}) {
        edit->setValidator(validator);
        // Both fields share one handler, so the start button follows the pair as either field
        // changes.
        connect(edit, &QLineEdit::textChanged, this, [this, edit] {
            ShowValidity(edit);
            UpdateButtons();
        });
        connect(edit, &QLineEdit::editingFinished, this, [edit] { ShowValidity(edit); });
    }
    rangeRow->addWidget(new QLabel("from"));
    rangeRow->addWidget(strIPFrom);
    rangeRow->addWidget(new QLabel("to"));
    rangeRow->addWidget(strIPTo);
    butRunSearch = new QPushButton("Start search...");
    butRunSearch->setObjectName("butRunSearch");
    rangeRow->addWidget(butRunSearch);
    layout->addWidget(range);

    auto* options = new QHBoxLayout;
    chkCicleSearch = new QCheckBox("Cycle search");
    chkCicleSearch->setObjectName("chkCicleSearch");
    options->addWidget(chkCicleSearch);
    butHelpIP = new QPushButton("?");
    butHelpIP->setObjectName("butHelpIP");
    butHelpIP->setCheckable(true);
    butHelpIP->setToolTip("how to set IP address on the scale");
    options->addStretch();
    options->addWidget(butHelpIP);
    layout->addLayout(options);

    auto* status = new QGridLayout;
    status->addWidget(new QLabel("Search status"), 0, 0);
    strCurrent = new QLineEdit;
    strCurrent->setObjectName("strCurrent");
    strCurrent->setReadOnly(true);
    status->addWidget(strCurrent, 0, 1);
    strTimeSearch = new QLineEdit("0");
    strTimeSearch->setObjectName("strTimeSearch");
    strTimeSearch->setReadOnly(true);
    strTimeSearch->setMaximumWidth(80);
    status->addWidget(strTimeSearch, 0, 2);
    status->addWidget(new QLabel(" ms"), 0, 3);
    layout->addLayout(status);

    layout->addWidget(new QLabel("List of scales that are found:"));
    gridResult = new QTableWidget(0, 5);
    gridResult->setObjectName("gridResult");
    gridResult->setHorizontalHeaderLabels({"No", "Add", "IP address", "Version", "Serial No"});
    // The address column holds the longest address whole, whatever the font.
    const int addressWidth =
        std::max(85, gridResult->fontMetrics().horizontalAdvance(QStringLiteral("255.255.255.255")) + 16);
    // Column order matches the header labels. Only the address column grows with the font, and
    // never below 85.
    const int widths[] = {40, 69, addressWidth, 85, 173};
    for (int c = 0; c < 5; ++c) gridResult->setColumnWidth(c, widths[c]);
    gridResult->verticalHeader()->hide();
    gridResult->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(gridResult, 1);
    connect(gridResult, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        // Single choice: ticking a row unticks every other.
        if (!SingleChoice || item->column() != 1 || item->checkState() != Qt::Checked) return;
        // Unticking the other rows would raise itemChanged again. Blocking the signals keeps this
        // handler from running for each of them.
        QSignalBlocker block(gridResult);
        for (int r = 0; r < gridResult->rowCount(); ++r)
            if (r != item->row()) gridResult->item(r, 1)->setCheckState(Qt::Unchecked);
    });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    butOK = new QPushButton("OK");
    butOK->setObjectName("butOK");
    butCancel = new QPushButton("Cancel");
    butCancel->setObjectName("butCancel");
    buttons->addWidget(butOK);
    buttons->addWidget(butCancel);
    layout->addLayout(buttons);

    // The popup is a top-level tooltip window owned by the dialog and toggled by butHelpIP.
    PopupText = NewAddressHelpPopup(this, butHelpIP);

    connect(butRunSearch, &QPushButton::clicked, this, [this] { butRunSearchClick(); });
    connect(butOK, &QPushButton::clicked, this, [this] { butOKClick(); });
    connect(butCancel, &QPushButton::clicked, this, [this] { reject(); });

    // The range: the local one, unless the configuration remembers another.
    QString from, to;
    DefaultSearchRange(from, to);
    strIPFrom->setText(from);
    strIPTo->setText(to);
    // The stored values win over the local range. The defaults passed to ReadConfigValue are used
    // only when the element has no value, and the cycle switch is off by default.
    cfg::Document doc = OpenConfigDocument(settings_);
    cfg::Node& node = GetOrCreateChildNode(*doc.Root(), "ScaleSearch");
    strIPFrom->setText(QString::fromStdString(ReadConfigValue(node, "IPFrom", from.toStdString())));
    strIPTo->setText(QString::fromStdString(ReadConfigValue(node, "IPTo", to.toStdString())));
    chkCicleSearch->setChecked(ReadConfigValue(node, "CicleSearch", false));
    ShowValidity(strIPFrom);
    ShowValidity(strIPTo);
    UpdateButtons();
    butRunSearch->setFocus();
}

TScaleSearchForm::~TScaleSearchForm() {
    try {
        // The range is saved here and not on OK, so it is kept however the dialog ends, even when
        // cancelled.
        SaveRange();
    } catch (...) {
        // A folder that cannot hold the file loses the remembered range only.
    }
}

void TScaleSearchForm::SaveRange() {
    cfg::Document doc = OpenConfigDocument(settings_);
    cfg::Node& node = GetOrCreateChildNode(*doc.Root(), "ScaleSearch");
    WriteConfigValue(node, "IPFrom", strIPFrom->text().toStdString());
    WriteConfigValue(node, "IPTo", strIPTo->text().toStdString());
    WriteConfigValue(node, "CicleSearch", chkCicleSearch->isChecked());
    doc.Save(settings_.ConfigFileName);
}

void TScaleSearchForm::UpdateButtons() {
    uint32_t from = Ip(strIPFrom), to = Ip(strIPTo);
    // While a search runs, the button stays enabled so it can stop the search. Otherwise both
    // fields must be valid and from must be strictly below to.
    butRunSearch->setEnabled(Searching || (from != 0 && to != 0 && from < to));
}

// Walks back from the last row while the row above holds a larger order in column 2's UserRole,
// but never past passStart, so rows from earlier cycle passes stay put. For example, if the pass
// holds orders 3 and 7 and 5 arrives, the new row goes between them.
void TScaleSearchForm::AppendResult(int passStart, uint64_t order, const QString& ip, const QString& version,
                                    const QString& serial) {
    // Within a pass the rows stand in address order (the order the
    // addresses were given out), however the answers came.
    int row = gridResult->rowCount();
    while (row > passStart && gridResult->item(row - 1, 2)->data(Qt::UserRole).toULongLong() > order) --row;
    gridResult->insertRow(row);
    auto* tick = new QTableWidgetItem;
    tick->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    tick->setCheckState(Qt::Unchecked);
    gridResult->setItem(row, 1, tick);
    auto* address = new QTableWidgetItem(ip);
    address->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(order));
    gridResult->setItem(row, 2, address);
    gridResult->setItem(row, 3, new QTableWidgetItem(version));
    gridResult->setItem(row, 4, new QTableWidgetItem(serial));
    // An insertion shifts every row below it, so the numbers in column 0 are rewritten from the
    // new row to the end.
    for (int r = row; r < gridResult->rowCount(); ++r)
        gridResult->setItem(r, 0, new QTableWidgetItem(QString::number(r + 1)));
}

void TScaleSearchForm::butRunSearchClick() {
    // A click that arrives while Searching is set only asks the probe to stop. The loop below
    // finishes the pass and restores the buttons itself.
    if (Searching) {
        StopRequested = true;
        if (probe_) probe_->Cancel();
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    butOK->setEnabled(false);
    butCancel->setEnabled(false);
    butRunSearch->setText("Terminate search");
    butRunSearch->setFocus();
    // OK and Cancel stay disabled until every pass has ended, so the dialog cannot be accepted
    // with a half-built list.
    gridResult->setRowCount(0);
    Searching = true;
    StopRequested = false;

    do {
        // A pass reads the range anew; its addresses are probed side by
        // side, each probe with a driver object of its own, and the scales
        // found are listed in address order whatever order they answer in.
        uint32_t current = Ip(strIPFrom);
        const uint32_t last = Ip(strIPTo);
        // The fields are read again on each pass. A range that has become invalid or reversed ends
        // the cycle instead of probing.
        if (current == 0 || last == 0 || current > last) break;
        bool more = true;
        uint64_t index = 0;
        // Hands out one job per call, numbered 0, 1, 2... in address order; that number later
        // sorts the rows. more turns false after the last address, or when the step wraps, so the
        // next call ends the feed.
        ParallelProbe::Next next = [&](ProbeJob& job) {
            if (!more) return false;
            job.index = index++;
            job.address = IpText(current);
            more = NextSearchAddress(current) && current <= last;
            return true;
        };
        // Each probe thread makes its own driver object. driver_ is not shared with the probes.
        ParallelProbe::Create create = [this] {
            return CreateProbeDriver ? CreateProbeDriver()
                                     : com::CreateOleObject("ZemtaDriver.ZemtaOLEDriver");
        };
        // Set before the probe can be cancelled: Cancel is called on this thread, after it.
        std::atomic<ParallelProbe*> running = nullptr;
        // Runs on a probe thread. It waits for the address's turn in the ScaleQueue, and the
        // callback lets that wait end early once the pass is cancelled.
        ParallelProbe::Work work = [&running](const com::OleObject& driver, ProbeResult& result) {
            // In the address's turn: a scale that another window of this program
            // is sending to or reading from is asked when that ends, not halfway.
            const ScaleQueue::Turn turn =
                ScaleQueue::Take(result.job.address, "Scale search", {}, [&running] {
                    ParallelProbe* probe = running.load();
                    return probe != nullptr && probe->Cancelled();
                });
            // When the wait was given up, the address is reported as skipped and the scale is not
            // probed.
            if (turn.GaveUp()) {
                result.skipped = true;
                return;
            }
            ProbeDevice(driver, result, true);
        };
        // No more probes than the pass has addresses.
        int width = 0;
        // Counts addresses up to kProbeWidth. For a range .1 to .3: .1 counts 1, .2 counts 2, .3
        // counts 3, then .4 passes last, so width is 3.
        for (uint32_t a = current; width < kProbeWidth;) {
            ++width;
            if (!NextSearchAddress(a) || a > last) break;
        }
        const int passStart = gridResult->rowCount();
        ParallelProbe probe(std::move(next), std::move(create), std::move(work), nullptr, width);
        // probe_ lets the stop handlers reach this pass. It points at a local, so it is cleared
        // below once RunProbe returns.
        probe_ = &probe;
        running = &probe;
        ShowSearchStatus("Testing IP addresses from " + strIPFrom->text().trimmed());
        RunProbe(probe, [&](ProbeResult& result) {
            strTimeSearch->setText(QString::number(result.elapsedMs));
            if (result.answered) {
                ShowSearchStatus("Scale found on IP address " + result.job.address);
                AppendResult(passStart, result.job.index, result.job.address, result.version, result.serial);
            } else if (!probe.Cancelled()) {
                ShowSearchStatus(QString("Testing IP addresses: %1 tested, last started %2")
                                     .arg(probe.Finished())
                                     .arg(probe.LastStarted()));
            }
            if (onAddressTested) onAddressTested(result.job.address);
        });
        // The probe is destroyed at the end of this scope. A stop arriving later must not touch
        // it.
        probe_ = nullptr;
    } while (chkCicleSearch->isChecked() && !StopRequested);

    Searching = false;
    butRunSearch->setText("Start search...");
    butOK->setEnabled(true);
    butCancel->setEnabled(true);
    QApplication::restoreOverrideCursor();
    ShowSearchStatus("Search finished. Scale found: " + QString::number(gridResult->rowCount()));
    UpdateButtons();
    // Set by closeEvent during the search. The close that was refused is carried out as a cancel
    // now that the search has ended.
    if (closeAfterStop_) QDialog::reject();
}

void TScaleSearchForm::butOKClick() {
    // Collects the ticked rows in table order, that is, by pass and then by address.
    SelectedAddresses.clear();
    for (int r = 0; r < gridResult->rowCount(); ++r)
        if (gridResult->item(r, 1)->checkState() == Qt::Checked)
            SelectedAddresses << gridResult->item(r, 2)->text();
    accept();
}

void TScaleSearchForm::reject() {
    // Esc during a search stops the search; the dialog stays open.
    if (Searching) {
        StopRequested = true;
        if (probe_) probe_->Cancel();
        return;
    }
    SelectedAddresses.clear();
    QDialog::reject();
}

void TScaleSearchForm::keyPressEvent(QKeyEvent* event) {
    // Esc during a search only stops it. Without this, QDialog would turn Esc into reject.
    if (event->key() == Qt::Key_Escape && Searching) {
        StopRequested = true;
        if (probe_) probe_->Cancel();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TScaleSearchForm::closeEvent(QCloseEvent* event) {
    // Closed by the window manager while searching: the search stops first,
    // then the dialog closes as cancelled.
    if (Searching) {
        StopRequested = true;
        closeAfterStop_ = true;
        if (probe_) probe_->Cancel();
        // The window stays open until the search loop ends and sees closeAfterStop_.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// The label is a child of owner with the ToolTip window flag, so it floats above the dialog and is
// destroyed with it. The toggle button only shows and hides it.
QLabel* NewAddressHelpPopup(QWidget* owner, QPushButton* toggle) {
    auto* popup = new QLabel(Str(kStrAddressHelp), owner, Qt::ToolTip);
    popup->setObjectName("PopupText");
    popup->setWordWrap(true);
    popup->setFixedWidth(320);
    popup->hide();
    QObject::connect(toggle, &QPushButton::toggled, popup, [owner, popup](bool down) {
        if (!down) return popup->hide();
        popup->adjustSize();
        // Placed at the lower right of the available area of the owner's screen. With no screen,
        // it shows wherever it last was.
        if (QScreen* screen = owner->screen()) {
            QRect area = screen->availableGeometry();
            popup->move(area.right() - popup->width(), area.bottom() - popup->height());
        }
        popup->show();
    });
    return popup;
}

void TScaleSearchForm::ShowSearchStatus(const QString& text) {
    strCurrent->setText(text);
    strCurrent->setCursorPosition(0);
    strCurrent->setToolTip(text);
}

}  // namespace centre
