// The layers below the windows, linked whole without the windows' library or Qt Widgets: the
// link itself is the check (a lower layer that calls a window or a widget leaves a symbol
// undefined), so the program does nothing.
int main() { return 0; }
