#pragma once

// BMP pictures from outside (a logo a person chose) read the one way the driver and the
// control centre share: the file is read whole, judged on the bytes it holds, and only
// then handed to the picture reader, which would otherwise fill the rows of a file cut
// short with whatever its memory held.

#include <QImage>

#include <string>

// Reads a BMP file (UTF-8 path) into *image. False when the file cannot be read, holds
// less than its header says, or is no BMP picture (another kind under a .bmp name
// too), with the reason in *problem when given.
bool LoadBmpFile(const std::string& path, QImage& image, std::string* problem = nullptr);
