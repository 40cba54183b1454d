# SPDX-License-Identifier: MIT
"""A module file's one-shot conversion, called from Python through ctypes."""

import ctypes


def load(path):
    """The one-shot conversion of the module file at path: a function of the
    input bytes, the flag word and the output room that gives the call's
    result, the count of input bytes left unconverted and the bytes
    written."""
    lib = ctypes.CDLL(path, mode=ctypes.RTLD_LOCAL)
    iconvstr = lib._icv_iconvstr
    iconvstr.restype = ctypes.c_size_t
    iconvstr.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_size_t), ctypes.c_char_p,
                         ctypes.POINTER(ctypes.c_size_t), ctypes.c_int]

    def convert(data, flags, room):
        out = ctypes.create_string_buffer(room)
        src_left = ctypes.c_size_t(len(data))
        dst_left = ctypes.c_size_t(room)
        r = iconvstr(data, ctypes.byref(src_left), out, ctypes.byref(dst_left), flags)
        return r, src_left.value, out.raw[:room - dst_left.value]

    return convert
