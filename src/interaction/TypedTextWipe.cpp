#include "TypedTextWipe.h"

#include "common/SecretWipe.h"

#include <QLineEdit>

void wipeTypedText(QLineEdit &field)
{
    // text() shares the field's buffer; once the field holds an empty text, this copy is the
    // buffer's last owner and fill() overwrites it in place instead of copying it first.
    // Out of reach here: the field's undo history (one record per typed key, kept although a
    // password field offers no undo), the key events that carried the text, the input method's
    // and the X server's own copies, and the UTF-8 copy the database driver binds.
    QString typed = field.text();
    field.clear();
    wipeSecret(typed);
}
