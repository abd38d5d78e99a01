// A console host has no application object, so neither framework copy in this process (the
// host's and the plug-in's) prepares Xlib for threads or installs an error handler; Xlib's default
// handler ends the process on the first harmless protocol error (a BadAtom while the first window
// is set up). Both copies load the same libX11, so this is done once, before main.
#include <dlfcn.h>

namespace
{
int ignoreXError (void*, void*)
{
    return 0;
}

[[maybe_unused]] const bool xlibPrepared = []
{
    void* xlib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);

    if (xlib == nullptr)
        return false;

    using InitThreads = int (*)();
    using ErrorHandler = int (*) (void*, void*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

    if (auto* initThreads = reinterpret_cast<InitThreads> (dlsym (xlib, "XInitThreads")))
        initThreads();

    if (auto* setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (xlib, "XSetErrorHandler")))
        setErrorHandler (ignoreXError);

    return true;
}();
} // namespace
