#pragma once

namespace bench {

// Sends 1,000 messages to a simulated scale through the driver object and reads them back,
// on the old layout (every tenth text in an extended-text chain) and on the new one, timing
// both against bare datagram exchanges. False when a transfer failed or a text came back
// changed.
bool MessageSection();

}  // namespace bench
