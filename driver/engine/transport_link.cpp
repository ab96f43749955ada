/*
 * Gives Link its out-of-line virtual destructor.
 */
#include "driver/engine/transport_link.h"

Link::~Link() = default;
