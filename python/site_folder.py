"""Prints where, relative to the prefix given, this interpreter finds modules.

The first of the interpreter's site folders (its own, then the user's) under
the prefix; lib/python3/dist-packages, Debian's folder for packaged modules,
when none is under it.
"""
import os
import site
import sys

prefix = os.path.realpath(sys.argv[1])
for folder in site.getsitepackages() + [site.getusersitepackages()]:
    relative = os.path.relpath(os.path.realpath(folder), prefix)
    if relative.startswith("lib" + os.sep):
        print(relative)
        break
else:
    print(os.path.join("lib", "python3", "dist-packages"))
