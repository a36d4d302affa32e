#!/usr/bin/env python3
"""Flurn.exe as Windows' loader sees it, read straight from the file.

    exe-check.py FLURN_EXE README

- The import table: the DLLs are exactly the ones README lists; winmm gives
  timeBeginPeriod and timeEndPeriod, user32 ChangeDisplaySettingsA; no
  imported function is newer than the oldest Windows README names.
- The header: terminal-server aware.
- The embedded manifest (resource type 24, id 1): no trustInfo (so the system
  virtualises the settings file in a folder the user cannot write), the
  compatibility list of Vista and 7 only, the DPI awareness and the common
  controls 6 dependency.
- Without a requested execution level the system guesses installers from
  words in the file's name, version record and manifest, and asks for
  elevation for them: none of those words may appear there.
"""
import re
import struct
import sys
import xml.etree.ElementTree as ET

# Imported functions that older systems lack, with the first Windows that
# has them: those the build imports or could come to import through the C
# and C++ runtime (threads, locks) or through DPI handling.
FIRST_WINDOWS = {
    "GetTickCount64": "Vista",
    "InitializeSRWLock": "Vista",
    "AcquireSRWLockExclusive": "Vista",
    "AcquireSRWLockShared": "Vista",
    "ReleaseSRWLockExclusive": "Vista",
    "ReleaseSRWLockShared": "Vista",
    "InitializeConditionVariable": "Vista",
    "SleepConditionVariableCS": "Vista",
    "SleepConditionVariableSRW": "Vista",
    "WakeConditionVariable": "Vista",
    "WakeAllConditionVariable": "Vista",
    "InitOnceExecuteOnce": "Vista",
    "GetFinalPathNameByHandleW": "Vista",
    "CompareStringEx": "Vista",
    "LCMapStringEx": "Vista",
    "GetLocaleInfoEx": "Vista",
    "SetProcessDPIAware": "Vista",
    "TryAcquireSRWLockExclusive": "7",
    "TryAcquireSRWLockShared": "7",
    "GetSystemTimePreciseAsFileTime": "8",
    "CreateFile2": "8",
    "SetProcessDpiAwareness": "8.1",
    "GetDpiForMonitor": "8.1",
    "GetDpiForWindow": "10",
    "SetThreadDpiAwarenessContext": "10",
    "SetProcessDpiAwarenessContext": "10",
}
ORDER = ["2000", "XP", "Vista", "7", "8", "8.1", "10", "11"]

# Words by which the system takes a 32-bit program without a requested
# execution level for an installer.
INSTALLER_WORDS = re.compile(r"instal|setup|update|upgrade|patch", re.I)

ASM = "urn:schemas-microsoft-com:asm.v1"
ASM3 = "urn:schemas-microsoft-com:asm.v3"
COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
VISTA = "{e2011457-1546-43c5-a5fe-008deee3d3f0}"
SEVEN = "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"

failures = []


def check(what, ok, detail=""):
    print(("ok: " if ok else "FAIL: ") + what + (f" ({detail})" if detail and not ok else ""))
    if not ok:
        failures.append(what)


class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE header")
        nsect, = struct.unpack_from("<H", data, pe + 6)
        optsize, = struct.unpack_from("<H", data, pe + 20)
        opt = pe + 24
        if struct.unpack_from("<H", data, opt)[0] != 0x10B:
            raise ValueError("not a 32-bit executable")
        self.dll_characteristics, = struct.unpack_from("<H", data, opt + 70)
        self.dirs = [struct.unpack_from("<II", data, opt + 96 + 8 * i) for i in range(16)]
        self.sections = []
        for i in range(nsect):
            s = opt + optsize + 40 * i
            vsize, va, rawsize, raw = struct.unpack_from("<IIII", data, s + 8)
            self.sections.append((va, max(vsize, rawsize), raw))

    def off(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError(f"address {rva:#x} lies in no section")

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.off(rva))[0]

    def cstr(self, rva):
        at = self.off(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def imports(self):
        """{dll name in lower case: [function names]}"""
        rva, _ = self.dirs[1]
        out = {}
        while True:
            lookup, _, _, name, thunks = struct.unpack_from("<IIIII", self.data, self.off(rva))
            if name == 0:
                return out
            funcs = out.setdefault(self.cstr(name).lower(), [])
            t = lookup or thunks
            while (entry := self.u32(t)) != 0:
                funcs.append(f"#{entry & 0xFFFF}" if entry & 0x80000000 else self.cstr(entry + 2))
                t += 4
            rva += 20

    def resource(self, rtype, rid):
        """The data of the first language of resource rtype/rid, or None."""
        base, _ = self.dirs[2]

        def entries(rva):
            at = self.off(rva)
            named, ids = struct.unpack_from("<HH", self.data, at + 12)
            for i in range(named + ids):
                ident, target = struct.unpack_from("<II", self.data, at + 16 + 8 * i)
                yield ident, target

        def child(rva, ident):
            for i, target in entries(rva):
                if ident is None or i == ident:
                    return base + (target & 0x7FFFFFFF), bool(target & 0x80000000)
            return None, False

        level, _ = child(base, rtype)
        if level is None:
            return None
        level, _ = child(level, rid)
        if level is None:
            return None
        leaf, is_dir = child(level, None)
        if leaf is None or is_dir:
            return None
        data_rva, size = struct.unpack_from("<II", self.data, self.off(leaf))
        at = self.off(data_rva)
        return self.data[at:at + size]


def readme_claims(text):
    """The DLLs listed in README's table of imports and the oldest Windows it names."""
    section = re.search(r"^## What it needs from Windows\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    if not section:
        return None, None
    body = section.group(1)
    dlls = set(re.findall(r"^\| `([A-Za-z0-9_]+\.dll)` \|", body, re.M))
    oldest = re.search(r"runs on Windows (\S+) and later", body)
    return dlls, oldest.group(1) if oldest else None


def main():
    exe, readme = sys.argv[1], sys.argv[2]
    pe = Pe(open(exe, "rb").read())
    imports = pe.imports()
    listed, oldest = readme_claims(open(readme, encoding="utf-8").read())

    # ---- the import table against README
    print("imports: " + ", ".join(f"{d} ({len(f)})" for d, f in sorted(imports.items())))
    check("README has a table of the imported DLLs", bool(listed))
    check("README's DLLs are the import table's", listed == set(imports),
          f"README {sorted(listed or [])}, import table {sorted(imports)}")
    winmm = set(imports.get("winmm.dll", []))
    check("winmm gives timeBeginPeriod and timeEndPeriod", {"timeBeginPeriod", "timeEndPeriod"} <= winmm, sorted(winmm))
    check("user32 gives ChangeDisplaySettingsA", "ChangeDisplaySettingsA" in imports.get("user32.dll", []))
    check("README names the oldest Windows it runs on", oldest in ORDER, f"found {oldest!r}")
    if oldest in ORDER:
        newer = [(f, FIRST_WINDOWS[f]) for fs in imports.values() for f in fs
                 if f in FIRST_WINDOWS and ORDER.index(FIRST_WINDOWS[f]) > ORDER.index(oldest)]
        check(f"no imported function is newer than Windows {oldest}", not newer,
              ", ".join(f"{f} needs Windows {v}" for f, v in newer))
        needs = sorted({FIRST_WINDOWS[f] for fs in imports.values() for f in fs if f in FIRST_WINDOWS},
                       key=ORDER.index)
        print("imports that older systems lack need: " + (", ".join(needs) or "nothing newer than XP"))

    # ---- the header
    check("terminal-server aware", pe.dll_characteristics & 0x8000 != 0, f"{pe.dll_characteristics:#06x}")

    # ---- what the system reads to guess an installer
    name = exe.replace("\\", "/").rsplit("/", 1)[-1]
    version = pe.resource(16, 1)
    check("the version record is resource 16/1", version is not None)
    texts = {"file name": name, "version record": (version or b"").decode("utf-16-le", "replace"),
             "manifest": (pe.resource(24, 1) or b"").decode("utf-8", "replace")}
    for where, text in texts.items():
        found = sorted(set(m.group(0).lower() for m in INSTALLER_WORDS.finditer(text)))
        check(f"the {where} holds no word of an installer", not found, ", ".join(found))

    # ---- the manifest
    raw = pe.resource(24, 1)
    check("the manifest is resource 24/1", raw is not None)
    if raw is None:
        return
    root = ET.fromstring(raw)
    every = [e.tag for e in root.iter()]
    check("the manifest is an assembly", root.tag == f"{{{ASM}}}assembly", root.tag)
    check("no trustInfo", not any(t.endswith("}trustInfo") or t == "trustInfo" for t in every))
    check("no requested execution level", not any(t.endswith("requestedExecutionLevel") for t in every))
    ident = root.find(f"{{{ASM}}}assemblyIdentity")
    check("its identity is Flurn, x86", ident is not None and ident.get("name") == "Flurn"
          and ident.get("processorArchitecture") == "x86")
    oses = [e.get("Id") for e in root.iter(f"{{{COMPAT}}}supportedOS")]
    check("it names Vista and 7 and no later system", sorted(oses) == sorted([VISTA, SEVEN]), oses)
    aware = [(e.tag.split("}")[0][1:], (e.text or "").strip()) for e in root.iter()
             if e.tag.endswith("}dpiAware") or e.tag.endswith("}dpiAwareness")]
    check("DPI aware, per monitor", sorted(aware) == sorted([
        ("http://schemas.microsoft.com/SMI/2005/WindowsSettings", "true/pm"),
        ("http://schemas.microsoft.com/SMI/2016/WindowsSettings", "PerMonitorV2, PerMonitor")]), aware)
    deps = [e.attrib for e in root.iter(f"{{{ASM}}}assemblyIdentity") if e is not ident]
    check("it depends on the common controls 6", deps == [{
        "type": "win32", "name": "Microsoft.Windows.Common-Controls", "version": "6.0.0.0",
        "processorArchitecture": "x86", "publicKeyToken": "6595b64144ccf1df", "language": "*"}], deps)


if __name__ == "__main__":
    try:
        main()
    except (OSError, ValueError, struct.error, ET.ParseError) as e:
        check("Flurn.exe can be read", False, str(e))
    if failures:
        sys.exit(1)
    print("exe: Flurn.exe holds what README and the manifest say")
