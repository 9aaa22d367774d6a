def last_without_final_newline(x: int) -> int:
    return x