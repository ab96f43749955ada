#pragma once

namespace bench {

// Sends 10,000 goods to a simulated scale through the driver object and reads them back,
// timing both against bare datagram exchanges, and weighs the object with its buffer.
// False when a transfer failed.
bool GoodsSection();

}  // namespace bench
