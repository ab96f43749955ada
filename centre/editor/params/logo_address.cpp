/*
 * Checks and sends the display logo and the scale's new address. ReadLogoPicture loads the BMP
 * with the same reader and header check as the driver. Size text, size fit and the page's preview
 * all go through it, so a file the driver would refuse shows no size and counts as not fitting.
 * LogoSizeFits compares that size with LogoMaxSize for the display type. SendLogo asks before
 * sending a wrong size. The address check needs four dotted parts and a non-zero result from
 * IPStrToInt.
 */
#include "centre/editor/params/logo_address.h"

#include <QFileInfo>

#include "centre/shell/seams.h"
#include "centre/shell/strings.h"
#include "common/bmp_file.h"
#include "common/system_utils.h"

namespace centre {

namespace {

QSize PictureSize(const QString& fileName) {
    const QImage picture = ReadLogoPicture(fileName);
    return picture.isNull() ? QSize() : picture.size();
}

}  // namespace

QImage ReadLogoPicture(const QString& fileName, QString* problem) {
    QImage picture;
    // An empty name or a name that is not a regular file (a folder, say) returns a null image
    // before the BMP reader runs.
    if (fileName.isEmpty() || !QFileInfo(fileName).isFile()) {
        if (problem) *problem = "the file does not exist";
        return picture;
    }
    std::string why;
    // The reason is filled only when the load fails and a problem pointer was given. A successful
    // load leaves *problem as the caller had it.
    if (!LoadBmpFile(fileName.toStdString(), picture, &why) && problem)
        *problem = QString::fromStdString(why);
    return picture;
}

QSize LogoMaxSize(int displayType) {
    switch (displayType) {
        case 0:
            return {256, 32};
        case 1:
            return {128, 62};
        case 2:
            return {132, 64};
        default:
            return {0, 0};
    }
}

QString LogoSizeText(const QString& fileName) {
    QSize size = PictureSize(fileName);
    return size.isValid() ? QString::number(size.width()) + "x" + QString::number(size.height()) : QString();
}

bool LogoSizeFits(const com::OleObject& driver, const QString& fileName) {
    std::optional<int> displayType;
    try {
        displayType = driver.Get("DisplayType").ToInt();
    } catch (const std::exception&) {
    }
    return LogoSizeFits(displayType, fileName);
}

bool LogoSizeFits(std::optional<int> displayType, const QString& fileName) {
    QSize size = PictureSize(fileName);
    // A missing or refused file and an unknown display type both count as not fitting. An unknown
    // type that reaches LogoMaxSize gives 0 x 0, which no valid picture fits. For example, on
    // display type 1 a 128 x 64 picture fails because 64 > 62.
    if (!size.isValid() || !displayType) return false;
    try {
        QSize maximum = LogoMaxSize(*displayType);
        return size.width() <= maximum.width() && size.height() <= maximum.height();
    } catch (const std::exception&) {
        return false;
    }
}

bool SendLogo(const com::OleObject& driver, Prompter& prompter, QWidget* parent, const QString& fileName,
              bool sizeFits) {
    // When the size fits, nothing is asked. When it does not, only Yes goes on to the send.
    if (!sizeFits &&
        !prompter.AskYesNo(parent, Str(kStrFinalWarningCaption), Str(kStrLogoSizeWrongAsk), BoxIcon::Error))
        return false;
    SendLogoFile(driver, fileName);
    return true;
}

void SendLogoFile(const com::OleObject& driver, const QString& fileName) {
    driver.Call("SetLogoFile", {com::Variant::FromUtf8(fileName.toStdString())});
}

bool ScaleAddressValid(const QString& address) {
    // The address reader stops after the fourth part; the field wants four parts and no more.
    return address.split('.').size() == 4 && IPStrToInt(address.toStdString()) != 0;
}

void SendScaleAddress(const com::OleObject& driver, const QString& address) {
    driver.Call("SetScaleIPAddress", {com::Variant::FromUtf8(address.toStdString())});
}

}  // namespace centre
