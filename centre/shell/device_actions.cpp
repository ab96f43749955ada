// The main window's device actions: test one row or all rows, open, firmware
// update, full reset, the scale search, the program settings, the label
// editor, About, and the device information panel.

#include <algorithm>

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QCursor>
#include <QFileInfo>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QToolButton>

#include "centre/shell/about_box.h"
#include "centre/shell/centre_utils.h"
#include "centre/shell/firmware_choice.h"
#include "centre/shell/info_panel.h"
#include "centre/shell/main_window.h"
#include "centre/shell/parallel_probe.h"
#include "centre/shell/polling_pause.h"
#include "centre/shell/search_dialog.h"
#include "centre/shell/settings_dialog.h"
#include "centre/shell/strings.h"
#include "centre/shell/terminal_window.h"
#include "platform/text/text.h"

namespace centre {

namespace {

int PortOf(const QString& cell) {
    int port = 0;
    if (!text::TryStrToInt(cell.toStdString(), port)) port = 0;
    return port;
}

QString Text(const com::Variant& value) {
    return QString::fromStdU16String(value.ToText());
}

com::Variant Var(const QString& text) {
    return com::Variant(text.toStdU16String());
}

}  // namespace

void TMainControlSoftForm::ConnectDeviceActions() {
    const std::pair<const char*, void (TMainControlSoftForm::*)()> bound[] = {
        {"ActionPopup_TestLinkAll", &TMainControlSoftForm::ActionPopup_TestLinkAllExecute},
        {"ActionPopup_Open", &TMainControlSoftForm::ActionPopup_OpenExecute},
        {"Action_Open", &TMainControlSoftForm::ActionPopup_OpenExecute},
        {"ActionPopup_UpdateFirmware", &TMainControlSoftForm::ActionPopup_UpdateFirmwareExecute},
        {"ActionPopup_FullResetScale", &TMainControlSoftForm::ActionPopup_FullResetScaleExecute},
        {"Action_Search", &TMainControlSoftForm::Action_SearchExecute},
        {"ActionFile_Settings_ControlProgramm",
         &TMainControlSoftForm::ActionFile_Settings_ControlProgrammExecute},
        {"ActionFile_RunLabelDesigner", &TMainControlSoftForm::ActionFile_RunLabelDesignerExecute},
        {"ActionHelp_About", &TMainControlSoftForm::ActionHelp_AboutExecute},
        {"ActionSystemInfo_Refresh", &TMainControlSoftForm::ActionSystemInfo_RefreshExecute},
    };
    if (!Action("ActionSystemInfo_Refresh")) MakeAction("ActionSystemInfo_Refresh", "Update");
    for (const auto& [name, handler] : bound)
        connect(Action(name), &QAction::triggered, this,
                [this, h = handler] { Guard([this, h] { (this->*h)(); }); });
    connect(Action("ActionPopup_GetInfo"), &QAction::triggered, this, [this] {
        Guard([this] { ActionPopup_GetInfoExecute(ListScale->viewport()->mapFromGlobal(QCursor::pos())); });
    });

    panelDisplayInfo_Ver = new TDeviceInfoPanel(ListScale->viewport(), 10);
    panelDisplayTVRInfo_Ver = new TDeviceInfoPanel(ListScale->viewport(), 20);
    MemoIPList = findChild<QPlainTextEdit*>("MemoIPList");
    auto* refresh = new QToolButton;
    refresh->setObjectName("butSystemInfoRefresh");
    refresh->setDefaultAction(Action("ActionSystemInfo_Refresh"));
    if (tabSystemInfo->layout()) tabSystemInfo->layout()->addWidget(refresh);
    if (MemoIPList) {
        MemoIPList->setReadOnly(true);
        MemoIPList->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    }
}

void TMainControlSoftForm::ShowDriverCallError(const std::exception& e) {
    seams_.prompter->Show(this, Str(4007), Str(4433) + "(" + QString::fromUtf8(e.what()) + ")",
                          BoxIcon::Error);
}

void TMainControlSoftForm::ActionPopup_TestLinkAllExecute() {
    if (ListBusy()) return;
    SetStatusText({});
    const int rows = model->rowCount();
    if (rows == 0 || model->Cell(0, kColIPAddress).isEmpty()) return;
    int answered = 0;
    auto show = [&](int row, bool ok, const QString& serial) {
        model->SetCell(row, kColLink, ok ? QString("OK") : Str(4007));
        model->SetCell(row, kColSerialNo, serial);
        answered += ok ? 1 : 0;
    };
    auto finish = [&] {
        // The progress text goes once the test is over: what is left is the outcome.
        SetStatusText(QString("Connection test finished: %1 of %2 answered.").arg(answered).arg(rows));
    };
    if (settings_.ServiceMode) {
        // The service-mode driver is an outside component: it is asked one
        // device after the other on its one object, as it always was.
        for (int row = 0; row < rows; ++row) {
            ProbeResult result;
            result.job.address = model->Cell(row, kColIPAddress);
            result.job.terminal = !IsScale(model->Row(row));
            result.job.port = PortOf(model->Cell(row, kColIPPort));
            SetStatusText(Str(result.job.terminal ? 4431 : 4430));
            model->SetCell(row, kColLink, Str(4432));
            QCoreApplication::processEvents();
            try {
                ProbeDevice(ServiceDriver, result, false);
                if (result.answered)
                    result.serial = QString::number(ServiceDriver.Get("SerialNumber").ToInt());
            } catch (const std::exception& e) {
                ShowDriverCallError(e);
                result.serial.clear();
            }
            show(row, result.answered, result.serial);
        }
        finish();
        return;
    }

    // Every row at once (up to 64 side by side), each probe with a scale
    // driver object of its own; the window stays responsive and each row's
    // result shows as it comes. Nothing may change the list meanwhile.
    std::vector<ProbeJob> jobs(static_cast<size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        ProbeJob& job = jobs[static_cast<size_t>(row)];
        job.index = static_cast<uint64_t>(row);
        job.address = model->Cell(row, kColIPAddress);
        job.terminal = !IsScale(model->Row(row));
        job.port = PortOf(model->Cell(row, kColIPPort));
        model->SetCell(row, kColLink, Str(4432));
    }
    SetStatusText(Str(4430));
    size_t given = 0;
    ParallelProbe probe(
        [&jobs, &given](ProbeJob& job) {
            if (given == jobs.size()) return false;
            job = jobs[given++];
            return true;
        },
        [create = seams_.createObject] { return create("ZemtaDriver.ZemtaOLEDriver"); },
        [](const com::OleObject& driver, ProbeResult& result) {
            ProbeDevice(driver, result, false);
            if (!result.answered) return;
            try {
                result.serial = QString::number(driver.Get("SerialNumber").ToInt());
            } catch (const std::exception& e) {
                result.raised = QString::fromUtf8(e.what());
            }
        },
        nullptr, std::min(rows, kProbeWidth));
    testAllProbe_ = &probe;
    struct Clear {
        ParallelProbe*& probe;
        ~Clear() { probe = nullptr; }
    } clear{testAllProbe_};
    std::vector<bool> done(static_cast<size_t>(rows), false);
    QString firstRaised;
    int raised = 0;
    RunProbe(probe, [&](ProbeResult& result) {
        const int row = static_cast<int>(result.job.index);
        done[result.job.index] = true;
        show(row, result.answered, result.answered && result.raised.isEmpty() ? result.serial : QString());
        if (!result.raised.isEmpty() && raised++ == 0) firstRaised = result.raised;
    });
    // A driver that raises (or cannot be created) fails every row alike: one
    // box says so once the test is over, not one box per row on top of each other.
    if (raised > 0)
        seams_.prompter->Show(
            this, Str(4007),
            Str(4433) + "(" + firstRaised + ")" +
                (raised > 1 ? QString("\n\nThe same for %1 rows in all.").arg(raised) : QString()),
            BoxIcon::Error);
    // Rows a closing window left untested show nothing rather than "Testing...".
    for (int row = 0; row < rows; ++row)
        if (!done[static_cast<size_t>(row)]) model->SetCell(row, kColLink, {});
    finish();
}

void TMainControlSoftForm::ActionPopup_OpenExecute() {
    if (EditorOpen) return;
    const int row = CurrentRow();
    if (row < 0) return;
    const bool scale = IsScale(model->Row(row));
    EditorOpen = true;
    struct Clear {
        bool& flag;
        ~Clear() { flag = false; }
    } clear{EditorOpen};
    SetStatusText({});
    PollingPause pause(remote_);
    if (!scale) {
        // Without the terminal driver the window does not open: its error
        // reaches the action's error box, and the polling is resumed.
        TMainTVRDataForm window(nullptr, model->Cell(row, kColIPAddress), model->Cell(row, kColIPPort),
                                model->Cell(row, kColBaseFile), model->Cell(row, kColSettingsFile), settings_,
                                seams_);
        RunModal(seams_, window);
        return;
    }
    // A failure of the editor's construction reaches the action's error box.
    editors_->OpenScaleEditor(nullptr,
                              {model->Cell(row, kColIPAddress), model->Cell(row, kColBaseFile),
                               model->Cell(row, kColSettingsFile), model->Cell(row, kColHotKeysFile)},
                              settings_, seams_);
}

void TMainControlSoftForm::ActionPopup_UpdateFirmwareExecute() {
    const int row = CurrentRow();
    if (row < 0) return;
    const bool scale = IsScale(model->Row(row));
    const com::OleObject& driver = ScaleDriver;
    if (!seams_.prompter->AskYesNo(this, Str(4437), Str(4436), BoxIcon::Error)) return;
    QString file;
    if (scale) {
        file = seams_.files->OpenFile(this, Str(4438), Str(4439), {}, {});
        if (file.isEmpty()) return;
    }
    {
        PollingPause pause(remote_);
        // The port and the file come from the terminal firmware choice.
        QString port;
        bool notSave = false;
        if (!scale) {
            TSelectCOMPortForm choice(this, settings_, seams_);
            if (RunModal(seams_, choice) != QDialog::Accepted) return;
            port = choice.SelectedPort;
            notSave = choice.chkNotSave->isChecked();
            file = choice.SelectedFileName;
        }
        try {
            if (!scale) {
                // A driver without the terminal members fails here, inside
                // the update's own error handling like any other failure.
                driver.Put("IPMode", com::Variant(false));
                driver.Put("COMBaudrate", Var("9600"));
                driver.Put("COMPort", Var(port));
                driver.Put("NotSaveFirmware", com::Variant(notSave));
            }
            SetStatusText(Str(scale ? 4440 : 4441));
            QCoreApplication::processEvents();
            driver.Put("IPAddress", Var(model->Cell(row, kColIPAddress)));
            driver.Call("UpdateFirmware", {Var(QFileInfo(file).absoluteFilePath())});
            int error = driver.Get("LastError").ToInt();
            if (error == 0) {
                seams_.prompter->Show(this, Str(4443), Str(4442), BoxIcon::Information);
                SetStatusText(Str(4444));
            } else {
                SetStatusText(Str(4445) + QString::number(error) + " - " +
                              Text(driver.Get("LastErrorMessage")) + ")</FONT></B>");
            }
        } catch (const std::exception& e) {
            ShowDriverCallError(e);
            SetStatusText(Str(4446));
        }
    }
    // Whatever the outcome, a scale wants a full reset after new firmware.
    if (scale && seams_.prompter->AskYesNo(this, Str(4448), Str(4447), BoxIcon::Error))
        RunAction("ActionPopup_FullResetScale");
}

void TMainControlSoftForm::ActionPopup_FullResetScaleExecute() {
    const int row = CurrentRow();
    if (row < 0) return;
    if (!seams_.prompter->AskYesNo(this, Str(4437), Str(4456), BoxIcon::Error)) return;
    PollingPause pause(remote_);
    try {
        SetStatusText(Str(4457));
        QCoreApplication::processEvents();
        ScaleDriver.Put("IPAddress", Var(model->Cell(row, kColIPAddress)));
        ScaleDriver.Call("FullResetScale");
        if (ScaleDriver.Get("LastCmdOk").ToBool()) {
            seams_.prompter->Show(this, Str(4443), Str(4458), BoxIcon::Information);
            SetStatusText(Str(4458));
        } else {
            SetStatusText(Str(4459));
        }
    } catch (const std::exception& e) {
        ShowDriverCallError(e);
        SetStatusText(Str(4459));
    }
}

void TMainControlSoftForm::Action_SearchExecute() {
    if (ListBusy()) return;
    SetStatusText({});
    TScaleSearchForm dialog(this, false, ScaleDriver, settings_);
    dialog.CreateProbeDriver = [create = seams_.createObject] {
        return create("ZemtaDriver.ZemtaOLEDriver");
    };
    PollingPause pause(remote_);
    if (RunModal(seams_, dialog) != QDialog::Accepted || dialog.SelectedAddresses.isEmpty()) return;
    // New rows are numbered after the highest number in the list, so a
    // found scale never repeats a listed one's number.
    int highest = 0;
    for (int r = 0; r < model->rowCount(); ++r) {
        int number = 0;
        if (text::TryStrToInt(model->Cell(r, kColNumber).trimmed().toStdString(), number))
            highest = std::max(highest, number);
    }
    QStringList skipped;
    for (const QString& address : dialog.SelectedAddresses) {
        // Whole addresses are compared: a listed 127.0.14.23 does not hide a
        // found 127.0.14.2.
        bool listed = false;
        for (int r = 0; r < model->rowCount() && !listed; ++r)
            listed = model->Cell(r, kColIPAddress).trimmed() == address.trimmed();
        if (listed) {
            skipped << address;
            continue;
        }
        const int row = model->AppendRow();
        const QString number = QString::number(++highest);
        model->SetCell(row, kColNumber, number);
        model->SetCell(row, kColName, QString::fromUtf8("Весы №") + number);
        model->SetCell(row, kColIPAddress, address);
        AddRowButtons(row);
    }
    if (!skipped.isEmpty())
        seams_.prompter->Show(this, QString("Information"),
                              QString("Not added, already in the equipment list: %1").arg(skipped.join(", ")),
                              BoxIcon::Information);
    remote_.StartWorkStatThread(model->Rows());
}

void TMainControlSoftForm::ActionFile_Settings_ControlProgrammExecute() {
    SetStatusText({});
    TProgrammSettingsForm dialog(this, settings_, seams_);
    PollingPause pause(remote_);
    RunModal(seams_, dialog);
    ScaleDriver.Put("EnableShowProgress", com::Variant(settings_.EnableShowProgress));
}

void TMainControlSoftForm::ActionFile_RunLabelDesignerExecute() {
    if (RunLabelDesigner(settings_, seams_, this, {})) SetStatusText(Str(4429));
}

void TMainControlSoftForm::ActionHelp_AboutExecute() {
    TAboutControlSoftForm about(this, ScaleDriver, SecondDriver, ServiceDriver, ProgramFile(),
                                *seams_.prompter);
    PollingPause pause(remote_);
    RunModal(seams_, about);
}

void TMainControlSoftForm::ActionPopup_GetInfoExecute(QPoint mouse) {
    const int row = CurrentRow();
    if (row < 0 || ListScale->currentIndex().column() <= 0) return;
    const bool scale = IsScale(model->Row(row));
    TDeviceInfoPanel* panel = scale ? panelDisplayInfo_Ver : panelDisplayTVRInfo_Ver;
    const com::OleObject& driver = ScaleDriver;
    panelDisplayInfo_Ver->ClearFields();
    try {
        driver.Put("IPAddress", Var(model->Cell(row, kColIPAddress)));
        if (!scale) {
            driver.Put("IPMode", com::Variant(true));
            driver.Put("IPPort", com::Variant(PortOf(model->Cell(row, kColIPPort))));
        }
        driver.Call("TestLink");
        if (driver.Get("LastError").ToInt() != 0) {
            panelDisplayInfo_Ver->ShowLinkError(true);
            panelDisplayTVRInfo_Ver->ShowLinkError(true);
        } else if (scale) {
            TDeviceInfoPanel& p = *panelDisplayInfo_Ver;
            p.Field("strInfo_ScaleModel")->setText(Text(driver.Get("ScaleModel")));
            p.Field("strInfo_SerialNumber")->setText(Text(driver.Get("SerialNumber")));
            if (!driver.Get("NoDisplayInfo").ToBool()) {
                p.Field("strInfo_ScaleVersion")->setText(Text(driver.Get("ScaleVersion")));
                double date = driver.Get("ScaleVersionDate").ToDouble();
                p.Field("strInfo_ScaleVersionDate")
                    ->setText(QString::fromStdString(text::FormatDateTimeDMYHNS(date).substr(0, 10)));
            }
            p.Field("strInfo_ExtTexts")->setText(QString::number(driver.Get("ExtendedTextBlock").ToInt()));
            p.Field("strInfo_MaxMessages")
                ->setText(QString::number(driver.Get("LastMessageNo").ToInt()) + "/" +
                          QString::number(driver.Get("MaxMessages").ToInt()));
            p.Field("strInfo_DisplayType")->setText(DisplayTypeText(driver.Get("DisplayType").ToInt()));
            p.ShowLinkError(false);
        } else {
            TDeviceInfoPanel& p = *panelDisplayTVRInfo_Ver;
            p.ClearFields();
            // A terminal's flash can hold 4 GiB and more: its sizes are 64-bit figures.
            auto kilobytes = [](const com::Variant& bytes) {
                return QString::number(static_cast<qint64>(bytes.ToDouble()) / 1024);
            };
            p.Field("strInfo_TVRTotalFlash")->setText(kilobytes(driver.Get("TVRInfo_TotalFlash")));
            p.Field("strInfo_TVRFreeFlash")->setText(kilobytes(driver.Get("TVRInfo_FreeFlash")));
            p.ShowLinkError(false);
        }
    } catch (const std::exception& e) {
        ShowDriverCallError(e);
    }
    panel->move(mouse.x() - 30, mouse.y() - 30);
    panel->SetCaption(Str(scale ? 4472 : 4473) + model->Cell(row, kColIPAddress) + ">");
    panel->show();
    panel->raise();
}

void TMainControlSoftForm::ActionSystemInfo_RefreshExecute() {
    if (!settings_.ServiceMode || !MemoIPList) return;
    MemoIPList->clear();
    MemoIPList->setPlainText(Text(ServiceDriver.Get("ScaleList")));
}

}  // namespace centre
