/*
 * Wraps one XGetWindowProperty read whose buffer the destructor frees with XFree; is() checks that
 * the read worked before data() or longs() are used.
 */
#include "X11Property.h"

#include <X11/Xlib.h>

X11Property::X11Property(Display *display, XWindow window, XAtom property, XAtom type,
                         long maxLength)
{
    unsigned long remaining = 0;
    Atom actualType = None;
    if (XGetWindowProperty(display, window, property, 0, maxLength, False,
                           type == 0 ? AnyPropertyType : type, &actualType, &m_format, &m_count,
                           &remaining, &m_data)
        != Success) {
        // A failed read leaves m_type at 0, so exists() and is() both report nothing.
        m_data = nullptr;
        m_count = 0;
        return;
    }
    m_type = actualType;
}

X11Property::~X11Property()
{
    if (m_data)
        XFree(m_data);
}

bool X11Property::is(XAtom type, int format) const
{
    return m_data != nullptr && m_type == type && m_format == format;
}

const unsigned long *X11Property::longs() const
{
    return reinterpret_cast<const unsigned long *>(m_data);
}
