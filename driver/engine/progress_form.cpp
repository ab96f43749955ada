/*
 * Turns an operation id into its window caption and wraps a caption in the centred, coloured
 * markup that the progress label shows.
 */
#include "driver/engine/progress_form.h"

TProgressForm::~TProgressForm() = default;

// The ids are not contiguous: 4010 to 4012 and any id outside 4000-4016 reach the default and give
// an empty caption.
std::u16string ProgressCaption(int id) {
    switch (id) {
        case 4000:
            return u"Firmware update...";
        case 4001:
            return u"Receive messages...";
        case 4002:
            return u"Full reset scale...";
        case 4003:
            return u"Send goods...";
        case 4004:
            return u"Receive account...";
        case 4005:
            return u"Receive goods...";
        case 4006:
            return u"Send font...";
        case 4007:
            return u"Send label template...";
        case 4008:
            return u"Receive label template...";
        case 4009:
            return u"Seng logo...";
        case 4013:
            // A caption ending in "step " has a step number added after it, as in "Update
            // firmware...step 12".
            return u"Update firmware...step ";
        case 4014:
            return u"Wait for restart...";
        case 4015:
            return u"Change params...step ";
        case 4016:
            return u"Send messages...";
        default:
            return {};
    }
}

std::u16string ProgressDescriptionHtml(const std::u16string& text) {
    // The Qt form's SetDescription shrinks the label's font until this markup fits inside the
    // window.
    return u"<P align=\"center\"><FONT  size=\"13\" color=\"#2358F8\" >" + text + u"</FONT></P>";
}
