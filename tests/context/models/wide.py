"""A class with more fields than one machine word has bits, and initialiser bodies for it."""

from dataclasses import dataclass
from typing import Final


def use(x: object) -> None:
    pass


@dataclass
class Wide:
    f0: int
    f1: int
    f2: int
    f3: int
    f4: int
    f5: int
    f6: int
    f7: int
    f8: int
    f9: int
    f10: int
    f11: int
    f12: int
    f13: int
    f14: int
    f15: int
    f16: int
    f17: int
    f18: int
    f19: int
    f20: int
    f21: int
    f22: int
    f23: int
    f24: int
    f25: int
    f26: int
    f27: int
    f28: int
    f29: int
    f30: int
    f31: int
    f32: int
    f33: int
    f34: int
    f35: int
    f36: int
    f37: int
    f38: int
    f39: int
    f40: int
    f41: int
    f42: int
    f43: int
    f44: int
    f45: int
    f46: int
    f47: int
    f48: int
    f49: int
    f50: int
    f51: int
    f52: int
    f53: int
    f54: int
    f55: int
    f56: int
    f57: int
    f58: int
    f59: int
    f60: int
    f61: int
    f62: int
    f63: int
    f64: int
    f65: int
    f66: int
    f67: Final[int]
    f68: int
    f69: int

    def __init__(self) -> None:
        self.f0 = 0
        self.f1 = 1
        self.f2 = 2
        self.f3 = 3
        self.f4 = 4
        self.f5 = 5
        self.f6 = 6
        self.f7 = 7
        self.f8 = 8
        self.f9 = 9
        self.f10 = 10
        self.f11 = 11
        self.f12 = 12
        self.f13 = 13
        self.f14 = 14
        self.f15 = 15
        self.f16 = 16
        self.f17 = 17
        self.f18 = 18
        self.f19 = 19
        self.f20 = 20
        self.f21 = 21
        self.f22 = 22
        self.f23 = 23
        self.f24 = 24
        self.f25 = 25
        self.f26 = 26
        self.f27 = 27
        self.f28 = 28
        self.f29 = 29
        self.f30 = 30
        self.f31 = 31
        self.f32 = 32
        self.f33 = 33
        self.f34 = 34
        self.f35 = 35
        self.f36 = 36
        self.f37 = 37
        self.f38 = 38
        self.f39 = 39
        self.f40 = 40
        self.f41 = 41
        self.f42 = 42
        self.f43 = 43
        self.f44 = 44
        self.f45 = 45
        self.f46 = 46
        self.f47 = 47
        self.f48 = 48
        self.f49 = 49
        self.f50 = 50
        self.f51 = 51
        self.f52 = 52
        self.f53 = 53
        self.f54 = 54
        self.f55 = 55
        self.f56 = 56
        self.f57 = 57
        self.f58 = 58
        self.f59 = 59
        self.f60 = 60
        self.f61 = 61
        self.f62 = 62
        self.f63 = 63
        self.f64 = 64
        self.f65 = 65
        self.f66 = 66
        self.f67 = 67
        self.f68 = 68
        self.f69 = 69


def all_fields(self: Wide) -> None:
    self.f0 = 0
    self.f1 = 1
    self.f2 = 2
    self.f3 = 3
    self.f4 = 4
    self.f5 = 5
    self.f6 = 6
    self.f7 = 7
    self.f8 = 8
    self.f9 = 9
    self.f10 = 10
    self.f11 = 11
    self.f12 = 12
    self.f13 = 13
    self.f14 = 14
    self.f15 = 15
    self.f16 = 16
    self.f17 = 17
    self.f18 = 18
    self.f19 = 19
    self.f20 = 20
    self.f21 = 21
    self.f22 = 22
    self.f23 = 23
    self.f24 = 24
    self.f25 = 25
    self.f26 = 26
    self.f27 = 27
    self.f28 = 28
    self.f29 = 29
    self.f30 = 30
    self.f31 = 31
    self.f32 = 32
    self.f33 = 33
    self.f34 = 34
    self.f35 = 35
    self.f36 = 36
    self.f37 = 37
    self.f38 = 38
    self.f39 = 39
    self.f40 = 40
    self.f41 = 41
    self.f42 = 42
    self.f43 = 43
    self.f44 = 44
    self.f45 = 45
    self.f46 = 46
    self.f47 = 47
    self.f48 = 48
    self.f49 = 49
    self.f50 = 50
    self.f51 = 51
    self.f52 = 52
    self.f53 = 53
    self.f54 = 54
    self.f55 = 55
    self.f56 = 56
    self.f57 = 57
    self.f58 = 58
    self.f59 = 59
    self.f60 = 60
    self.f61 = 61
    self.f62 = 62
    self.f63 = 63
    self.f64 = 64
    self.f65 = 65
    self.f66 = 66
    self.f67 = 67
    self.f68 = 68
    self.f69 = 69


def misses_f65(self: Wide) -> None:
    self.f0 = 0
    self.f1 = 1
    self.f2 = 2
    self.f3 = 3
    self.f4 = 4
    self.f5 = 5
    self.f6 = 6
    self.f7 = 7
    self.f8 = 8
    self.f9 = 9
    self.f10 = 10
    self.f11 = 11
    self.f12 = 12
    self.f13 = 13
    self.f14 = 14
    self.f15 = 15
    self.f16 = 16
    self.f17 = 17
    self.f18 = 18
    self.f19 = 19
    self.f20 = 20
    self.f21 = 21
    self.f22 = 22
    self.f23 = 23
    self.f24 = 24
    self.f25 = 25
    self.f26 = 26
    self.f27 = 27
    self.f28 = 28
    self.f29 = 29
    self.f30 = 30
    self.f31 = 31
    self.f32 = 32
    self.f33 = 33
    self.f34 = 34
    self.f35 = 35
    self.f36 = 36
    self.f37 = 37
    self.f38 = 38
    self.f39 = 39
    self.f40 = 40
    self.f41 = 41
    self.f42 = 42
    self.f43 = 43
    self.f44 = 44
    self.f45 = 45
    self.f46 = 46
    self.f47 = 47
    self.f48 = 48
    self.f49 = 49
    self.f50 = 50
    self.f51 = 51
    self.f52 = 52
    self.f53 = 53
    self.f54 = 54
    self.f55 = 55
    self.f56 = 56
    self.f57 = 57
    self.f58 = 58
    self.f59 = 59
    self.f60 = 60
    self.f61 = 61
    self.f62 = 62
    self.f63 = 63
    self.f64 = 64
    self.f66 = 66
    self.f67 = 67
    self.f68 = 68
    self.f69 = 69


def reads_f66_early(self: Wide) -> None:
    self.f0 = 0
    self.f1 = 1
    self.f2 = 2
    self.f3 = 3
    self.f4 = 4
    self.f5 = 5
    self.f6 = 6
    self.f7 = 7
    self.f8 = 8
    self.f9 = 9
    self.f10 = 10
    self.f11 = 11
    self.f12 = 12
    self.f13 = 13
    self.f14 = 14
    self.f15 = 15
    self.f16 = 16
    self.f17 = 17
    self.f18 = 18
    self.f19 = 19
    self.f20 = 20
    self.f21 = 21
    self.f22 = 22
    self.f23 = 23
    self.f24 = 24
    self.f25 = 25
    self.f26 = 26
    self.f27 = 27
    self.f28 = 28
    self.f29 = 29
    self.f30 = 30
    self.f31 = 31
    self.f32 = 32
    self.f33 = 33
    self.f34 = 34
    self.f35 = 35
    self.f36 = 36
    self.f37 = 37
    self.f38 = 38
    self.f39 = 39
    self.f40 = 40
    self.f41 = 41
    self.f42 = 42
    self.f43 = 43
    self.f44 = 44
    self.f45 = 45
    self.f46 = 46
    self.f47 = 47
    self.f48 = 48
    self.f49 = 49
    self.f50 = 50
    self.f51 = 51
    self.f52 = 52
    self.f53 = 53
    self.f54 = 54
    self.f55 = 55
    self.f56 = 56
    self.f57 = 57
    self.f58 = 58
    self.f59 = 59
    self.f60 = 60
    self.f61 = 61
    self.f62 = 62
    self.f63 = 63
    self.f64 = 64
    self.f65 = 65
    self.f68 = self.f66
    self.f66 = 66
    self.f67 = 67
    self.f68 = 68
    self.f69 = 69


def final_f67_twice(self: Wide) -> None:
    self.f0 = 0
    self.f1 = 1
    self.f2 = 2
    self.f3 = 3
    self.f4 = 4
    self.f5 = 5
    self.f6 = 6
    self.f7 = 7
    self.f8 = 8
    self.f9 = 9
    self.f10 = 10
    self.f11 = 11
    self.f12 = 12
    self.f13 = 13
    self.f14 = 14
    self.f15 = 15
    self.f16 = 16
    self.f17 = 17
    self.f18 = 18
    self.f19 = 19
    self.f20 = 20
    self.f21 = 21
    self.f22 = 22
    self.f23 = 23
    self.f24 = 24
    self.f25 = 25
    self.f26 = 26
    self.f27 = 27
    self.f28 = 28
    self.f29 = 29
    self.f30 = 30
    self.f31 = 31
    self.f32 = 32
    self.f33 = 33
    self.f34 = 34
    self.f35 = 35
    self.f36 = 36
    self.f37 = 37
    self.f38 = 38
    self.f39 = 39
    self.f40 = 40
    self.f41 = 41
    self.f42 = 42
    self.f43 = 43
    self.f44 = 44
    self.f45 = 45
    self.f46 = 46
    self.f47 = 47
    self.f48 = 48
    self.f49 = 49
    self.f50 = 50
    self.f51 = 51
    self.f52 = 52
    self.f53 = 53
    self.f54 = 54
    self.f55 = 55
    self.f56 = 56
    self.f57 = 57
    self.f58 = 58
    self.f59 = 59
    self.f60 = 60
    self.f61 = 61
    self.f62 = 62
    self.f63 = 63
    self.f64 = 64
    self.f65 = 65
    self.f66 = 66
    self.f67 = 67
    self.f68 = 68
    self.f69 = 69
    self.f67 = 1


def escapes_at_64(self: Wide) -> None:
    self.f0 = 0
    self.f1 = 1
    self.f2 = 2
    self.f3 = 3
    self.f4 = 4
    self.f5 = 5
    self.f6 = 6
    self.f7 = 7
    self.f8 = 8
    self.f9 = 9
    self.f10 = 10
    self.f11 = 11
    self.f12 = 12
    self.f13 = 13
    self.f14 = 14
    self.f15 = 15
    self.f16 = 16
    self.f17 = 17
    self.f18 = 18
    self.f19 = 19
    self.f20 = 20
    self.f21 = 21
    self.f22 = 22
    self.f23 = 23
    self.f24 = 24
    self.f25 = 25
    self.f26 = 26
    self.f27 = 27
    self.f28 = 28
    self.f29 = 29
    self.f30 = 30
    self.f31 = 31
    self.f32 = 32
    self.f33 = 33
    self.f34 = 34
    self.f35 = 35
    self.f36 = 36
    self.f37 = 37
    self.f38 = 38
    self.f39 = 39
    self.f40 = 40
    self.f41 = 41
    self.f42 = 42
    self.f43 = 43
    self.f44 = 44
    self.f45 = 45
    self.f46 = 46
    self.f47 = 47
    self.f48 = 48
    self.f49 = 49
    self.f50 = 50
    self.f51 = 51
    self.f52 = 52
    self.f53 = 53
    self.f54 = 54
    self.f55 = 55
    self.f56 = 56
    self.f57 = 57
    self.f58 = 58
    self.f59 = 59
    self.f60 = 60
    self.f61 = 61
    self.f62 = 62
    self.f63 = 63
    use(self)
    self.f64 = 64
    self.f65 = 65
    self.f66 = 66
    self.f67 = 67
    self.f68 = 68
    self.f69 = 69


def escape_after_all(self: Wide) -> None:
    self.f0 = 0
    self.f1 = 1
    self.f2 = 2
    self.f3 = 3
    self.f4 = 4
    self.f5 = 5
    self.f6 = 6
    self.f7 = 7
    self.f8 = 8
    self.f9 = 9
    self.f10 = 10
    self.f11 = 11
    self.f12 = 12
    self.f13 = 13
    self.f14 = 14
    self.f15 = 15
    self.f16 = 16
    self.f17 = 17
    self.f18 = 18
    self.f19 = 19
    self.f20 = 20
    self.f21 = 21
    self.f22 = 22
    self.f23 = 23
    self.f24 = 24
    self.f25 = 25
    self.f26 = 26
    self.f27 = 27
    self.f28 = 28
    self.f29 = 29
    self.f30 = 30
    self.f31 = 31
    self.f32 = 32
    self.f33 = 33
    self.f34 = 34
    self.f35 = 35
    self.f36 = 36
    self.f37 = 37
    self.f38 = 38
    self.f39 = 39
    self.f40 = 40
    self.f41 = 41
    self.f42 = 42
    self.f43 = 43
    self.f44 = 44
    self.f45 = 45
    self.f46 = 46
    self.f47 = 47
    self.f48 = 48
    self.f49 = 49
    self.f50 = 50
    self.f51 = 51
    self.f52 = 52
    self.f53 = 53
    self.f54 = 54
    self.f55 = 55
    self.f56 = 56
    self.f57 = 57
    self.f58 = 58
    self.f59 = 59
    self.f60 = 60
    self.f61 = 61
    self.f62 = 62
    self.f63 = 63
    self.f64 = 64
    self.f65 = 65
    self.f66 = 66
    self.f67 = 67
    self.f68 = 68
    self.f69 = 69
    use(self)
