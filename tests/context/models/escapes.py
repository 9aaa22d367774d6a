"""Statements of initialiser bodies, one per line, for the receiver-escape rule.

Never called: the tests read each statement's syntax tree.
"""


def rows(self, f, v, n, x, Base, Other, Child):
    self.x = 1
    self.x = self.y + 1
    self.items.append(v)
    self.x = f(self)
    f(x=self)
    self.x = [self]
    other = self
    return self
    self.reset()
    self.x = self.compute()
    if self.ready():
        self.x = f(self)
    while self.n < 3:
        f(self)
    n = len(self)
    x = self[0]
    super().__init__(1)
    super().__init__(self)
    super(Child, self).__init__(1)
    super().__init__(self.x)
    super().__init__(self.compute())
    Base.__init__(self, 1)
    Base.__init__(self, self)
    Base.__init__(self, x=self)
    Base.reset(self)
    super().reset()
    super(Child, self).reset()
    Other.__init__(self)
    Base.__init__(1, self)
    x = Base.__init__(self, 1)


def other_receiver(this, self, f):
    this.x = f(this)
    this.x = f(self)
    Base.__init__(this, 1)
    Base.validate(this)
