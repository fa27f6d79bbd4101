#pragma once

#include "X11Types.h"

// One window property as the server returns it, freed when this goes. Include Xlib after
// every Qt header, as everywhere in this folder.
class X11Property
{
public:
    // Reads up to maxLength 32-bit units of the property, of the given type (0: any type).
    X11Property(Display *display, XWindow window, XAtom property, XAtom type, long maxLength);
    ~X11Property();
    X11Property(const X11Property &) = delete;
    X11Property &operator=(const X11Property &) = delete;

    // True when the property was read, has this type and items of this many bits.
    bool is(XAtom type, int format) const;
    bool exists() const { return m_type != 0; }
    unsigned long count() const { return m_count; }
    const unsigned char *data() const { return m_data; }
    // The items of a 32-bit property: Xlib hands them over as longs.
    const unsigned long *longs() const;

private:
    unsigned char *m_data = nullptr;
    XAtom m_type = 0;
    int m_format = 0;
    unsigned long m_count = 0;
};
