/*
 * Returns a redaction whose image is a copy of the argument.
 */
#include "host/redact.h"

namespace host {

redaction redact(const image_tree& image)
{
    redaction r;
    r.image = image;
    return r;
}

}  // namespace host
