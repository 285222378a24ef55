#!/usr/bin/env bash
# Installs a build tree under a temporary prefix and checks it as a user
# would meet it:
#   - the installed tree runs from wherever it is moved, without
#     LD_LIBRARY_PATH (RUNPATH relative to the installed files);
#   - the shared libraries export exactly the public API: every exported
#     name is declared ZB_API in an installed header (no internals, no
#     standard-library instantiations);
#   - C programs build against it with pkg-config (-I<prefix>/include only)
#     and with the CMake package, and the worked example of
#     docs/api-guide.md runs and gets the expected results.
#
#   scripts/check-install.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install check FAILED: $*" >&2; exit 1; }

# Install, then move the tree: nothing may still point at the first prefix.
cmake --install "$build" --prefix "$work/first" >/dev/null
mv "$work/first" "$work/prefix"
prefix=$work/prefix
pcdir=$(find "$prefix" -name zbfile.pc -printf '%h\n' | head -n 1)
libdir=$(dirname "$pcdir")

# Installed programs find their libraries by themselves: each one's -h runs
# (and succeeds) with no LD_LIBRARY_PATH.
[ -x "$prefix/bin/zbexit" ] || fail "zbexit is not installed"
for program in "$prefix"/bin/*; do
  [ -x "$program" ] || continue
  out=$(env -u LD_LIBRARY_PATH "$program" -h 2>&1) || fail "$program -h: $out"
done
env -u LD_LIBRARY_PATH "$prefix/bin/zbexit" -h | grep -q "^usage: " || fail "zbexit -h printed no usage text"

# Only the public API is exported.
python3 - "$prefix/include/zembra" "$libdir" <<'PY'
import pathlib, re, subprocess, sys

headers, libdir = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
public = set()
for header in headers.glob("*.h"):
    text = re.sub(r"/\*.*?\*/|//[^\n]*", " ", header.read_text(), flags=re.S)
    text = re.sub(r"^\s*#.*$", " ", text, flags=re.M)
    for statement in text.split(";"):
        at = statement.find("ZB_API")
        if at < 0:
            continue
        declaration = statement[at:]
        # A function: the name before the first parenthesis; a variable:
        # the last name before its array bounds.
        head = declaration.split("(")[0] if "(" in declaration else declaration.split("[")[0]
        names = re.findall(r"[A-Za-z_]\w*", head)
        if names:
            public.add(names[-1])
failed = False
for library in sorted(libdir.glob("lib*.so")):
    out = subprocess.run(["nm", "-D", "--defined-only", str(library)], check=True,
                         capture_output=True, text=True).stdout
    exported = {line.split()[-1] for line in out.splitlines() if line.strip()}
    extra = sorted(name for name in exported if name not in public)
    if extra:
        failed = True
        print(f"{library.name} exports names outside the public API:", *extra, sep="\n  ")
    if not exported:
        failed = True
        print(f"{library.name} exports nothing")
sys.exit(1 if failed else 0)
PY

# The guide shows the example in full: its copy must be the tested file.
sed -n '/^```c$/,/^```$/p' docs/api-guide.md | sed '1d;$d' | diff -u tests/install/api_example.c - >/dev/null ||
  fail "the example in docs/api-guide.md differs from tests/install/api_example.c"

# A C program through pkg-config, and the worked example.
export PKG_CONFIG_PATH="$pcdir"
cflags=$(pkg-config --cflags zbfile zembra)
read -r -a flags <<<"$cflags"
[ ${#flags[@]} -eq 1 ] && [ "$(realpath -m "${flags[0]#-I}")" = "$(realpath "$prefix/include")" ] ||
  fail "pkg-config --cflags gives '$cflags', expected only -I<prefix>/include"
libs=$(pkg-config --libs zbfile zembra)
cc -std=c11 -Wall -Wextra -Werror -o "$work/consumer" tests/install/consumer.c $cflags $libs
LD_LIBRARY_PATH="$libdir" "$work/consumer" >/dev/null
cc -std=c11 -Wall -Wextra -Werror -o "$work/api_example" tests/install/api_example.c $cflags $libs
LD_LIBRARY_PATH="$libdir" "$work/api_example" "$work/example.zb" >/dev/null ||
  fail "the API guide example did not get the expected results"

# The same programs through the CMake package.
cmake -S tests/install/cmake-consumer -B "$work/cmake-consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
"$work/cmake-consumer/consumer" >/dev/null
"$work/cmake-consumer/api_example" "$work/cmake-example.zb" >/dev/null ||
  fail "the API guide example (CMake package) did not get the expected results"
echo "install check passed: relocatable programs and libraries, public exports only, pkg-config and CMake package, API guide example"
