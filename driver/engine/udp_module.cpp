#include "driver/engine/udp_module.h"

#include "driver/automation/scale_data.h"
#include "driver/engine/serial_link.h"
#include "driver/engine/udp_link.h"

TUDPModule::TUDPModule(MScaleData* data)
    : ScaleData(data), udpLink_(std::make_unique<UdpLink>()), serialLink_(std::make_unique<SerialLink>()) {}

TUDPModule::~TUDPModule() = default;

void TUDPModule::ClearSendBuffer() {
    SendBuffer.fill(0);
}
