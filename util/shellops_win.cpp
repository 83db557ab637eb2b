// The Win32 side of the file operations' shell services; compiled only for
// Windows. Paths and arguments arrive as text (UTF-8 bytes for arguments)
// and go to the wide-character forms of the calls, so any name works.
#include "util/shellops_win.h"

#include "util/childprocess.h"

#include <QFile>

#include <string>
#include <vector>

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>

using namespace Qt::StringLiterals;

namespace {

QString errorText(DWORD code)
{
    return u"%1 (%2)"_s.arg(code).arg(qt_error_string(int(code)));
}

QString hresultText(HRESULT hr)
{
    return u"0x"_s + QString::number(quint32(hr), 16).rightJustified(8, u'0') + u" ("_s
        + qt_error_string(int(hr)) + u')';
}

// COM for the calling thread for the length of one call; a thread that
// already has COM in another mode keeps it.
class ComScope
{
public:
    ComScope()
        : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))
    {
    }
    ~ComScope()
    {
        if (SUCCEEDED(hr_))
            CoUninitialize();
    }
    ComScope(const ComScope &) = delete;
    ComScope &operator=(const ComScope &) = delete;

private:
    HRESULT hr_;
};

class Bstr
{
public:
    explicit Bstr(const QString &s)
        : b_(SysAllocStringLen(reinterpret_cast<const OLECHAR *>(s.utf16()), UINT(s.size())))
    {
    }
    ~Bstr() { SysFreeString(b_); }
    Bstr(const Bstr &) = delete;
    Bstr &operator=(const Bstr &) = delete;
    BSTR get() const { return b_; }

private:
    BSTR b_;
};

template<typename T>
class ComPtr
{
public:
    ComPtr() = default;
    ~ComPtr()
    {
        if (p_)
            p_->Release();
    }
    ComPtr(const ComPtr &) = delete;
    ComPtr &operator=(const ComPtr &) = delete;
    T **out() { return &p_; }
    T *operator->() const { return p_; }
    T *get() const { return p_; }

private:
    T *p_ = nullptr;
};

// Calls a method or sets a property of an automation object by name. On
// failure answers the failure's text, with the object's own description
// when it raised one.
QString invoke(IDispatch *object, const wchar_t *name, WORD kind, VARIANT *args, UINT argCount, VARIANT *result)
{
    DISPID id = 0;
    LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr))
        return QString::fromWCharArray(name) + u": "_s + hresultText(hr);
    DISPPARAMS params{};
    params.rgvarg = args;
    params.cArgs = argCount;
    DISPID put = DISPID_PROPERTYPUT;
    if (kind == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &put;
        params.cNamedArgs = 1;
    }
    EXCEPINFO exception{};
    UINT badArg = 0;
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, result, &exception, &badArg);
    QString description;
    if (exception.bstrDescription)
        description = QString::fromWCharArray(exception.bstrDescription, int(SysStringLen(exception.bstrDescription)));
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    if (FAILED(hr)) {
        QString text = QString::fromWCharArray(name) + u": "_s + hresultText(hr);
        if (!description.isEmpty())
            text += u": "_s + description;
        return text;
    }
    return {};
}

} // namespace

namespace WinShell {

void copy(const QStringList &sources, const QString &destination)
{
    // Both lists end in an empty name: each name is ended by a NUL and the
    // whole list by one more.
    std::wstring from;
    for (const QString &s : sources) {
        from += s.toStdWString();
        from.push_back(L'\0');
    }
    from.push_back(L'\0');
    std::wstring to = destination.toStdWString();
    to.push_back(L'\0');
    to.push_back(L'\0');

    SHFILEOPSTRUCTW op{};
    op.hwnd = nullptr;
    op.wFunc = FO_COPY;
    op.pFrom = from.c_str();
    op.pTo = to.c_str();
    op.fFlags = 0;
    // The shell shows its own dialogs for whatever goes wrong.
    SHFileOperationW(&op);
}

QString createShortcut(const QString &shortcutPath, const QString &targetPath)
{
    ComScope com;
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(L"WScript.Shell", &clsid);
    if (FAILED(hr))
        return u"WScript.Shell: "_s + hresultText(hr);
    ComPtr<IDispatch> shell;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                          reinterpret_cast<void **>(shell.out()));
    if (FAILED(hr))
        return u"WScript.Shell: "_s + hresultText(hr);

    Bstr linkName(shortcutPath);
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = linkName.get();
    VARIANT made;
    VariantInit(&made);
    QString error = invoke(shell.get(), L"CreateShortcut", DISPATCH_METHOD, &arg, 1, &made);
    if (!error.isEmpty())
        return error;
    if (made.vt != VT_DISPATCH || !made.pdispVal) {
        VariantClear(&made);
        return u"CreateShortcut: no shortcut object"_s;
    }
    IDispatch *link = made.pdispVal;

    Bstr target(targetPath);
    VARIANT targetArg;
    VariantInit(&targetArg);
    targetArg.vt = VT_BSTR;
    targetArg.bstrVal = target.get();
    error = invoke(link, L"TargetPath", DISPATCH_PROPERTYPUT, &targetArg, 1, nullptr);
    if (error.isEmpty())
        error = invoke(link, L"Save", DISPATCH_METHOD, nullptr, 0, nullptr);
    // Releases the shortcut object.
    VariantClear(&made);
    return error;
}

void showPropertySheet(const QString &path)
{
    ComScope com;
    const std::wstring file = path.toStdWString();
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_INVOKEIDLIST;
    info.lpVerb = L"properties";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    ShellExecuteExW(&info);
    if (info.hProcess)
        CloseHandle(info.hProcess);
}

QString open(const QString &path)
{
    ComScope com;
    const std::wstring file = path.toStdWString();
    const HINSTANCE r = ShellExecuteW(nullptr, nullptr, file.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    const INT_PTR code = reinterpret_cast<INT_PTR>(r);
    if (code > 32)
        return {};
    const DWORD err = GetLastError();
    return errorText(err ? err : DWORD(code));
}

QString startProgram(const QList<QByteArray> &argv)
{
    if (argv.isEmpty() || argv.front().isEmpty())
        return errorText(ERROR_FILE_NOT_FOUND);
    std::wstring commandLine = windowsCommandLine(argv);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return errorText(GetLastError());
    // Nothing waits for it: closing the handles lets the system forget it
    // once it ends.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

} // namespace WinShell
