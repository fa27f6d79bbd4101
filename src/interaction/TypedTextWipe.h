#pragma once

class QLineEdit;

// Empties a field and overwrites the characters that were typed into it, in the field's own
// buffer: for the password (and the user name) once they are not needed any more.
void wipeTypedText(QLineEdit &field);
