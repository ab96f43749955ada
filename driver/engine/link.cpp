/*
 * Gives the transport interface's virtual destructor its out-of-line definition.
 */
#include "driver/engine/link.h"

Link::~Link() = default;
