#pragma once
// The display logo (preview size, the check against the scale's display) and
// a new address for the scale.

#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

#include "platform/com/ole_object.h"

class QWidget;

namespace centre {

class Prompter;

// The largest logo a display takes by the driver's DisplayType: 0 big
// 256 x 32, 1 small 128 x 62, 2 internal 132 x 64; any other 0 x 0.
QSize LogoMaxSize(int displayType);

// The logo as the driver will read it (the same check of the file against
// its own header, the same BMP reader); a null picture when the driver would
// refuse the file, with the reason in *problem when given.
QImage ReadLogoPicture(const QString& fileName, QString* problem = nullptr);

// The picture's size as "256x32"; empty when the file is missing or the
// driver would refuse it.
QString LogoSizeText(const QString& fileName);

// True when the file is a picture that the scale's display takes. Anything
// that fails (no file, a file the driver refuses, DisplayType unreadable) is
// a wrong size.
bool LogoSizeFits(const com::OleObject& driver, const QString& fileName);
// The same for a display type known already (empty: unreadable).
bool LogoSizeFits(std::optional<int> displayType, const QString& fileName);

// Send the logo: a wrong size asks "Size logo is wrong!" first; anything but
// Yes sends nothing and gives false. Otherwise SetLogoFile runs and the
// result is true (the caller reports LastError).
bool SendLogo(const com::OleObject& driver, Prompter& prompter, QWidget* parent, const QString& fileName,
              bool sizeFits);
// SetLogoFile of the file, nothing asked.
void SendLogoFile(const com::OleObject& driver, const QString& fileName);

// The longest text of the address field ("255.255.255.255").
inline constexpr int kScaleAddressLength = 15;

// What the address field takes: four dotted numbers 0..255, the first and
// last not 0.
bool ScaleAddressValid(const QString& address);
// SetScaleIPAddress with the text as it stands; the driver judges it.
void SendScaleAddress(const com::OleObject& driver, const QString& address);

}  // namespace centre
