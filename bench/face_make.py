# The python3 twin of bench/face-make.kel: 1,000 records of a face's fields made from a
# class, each with its change handler bound, then four fields set through __setattr__, which
# calls the handler with the field's name and its old and new values.
class Face:
    __slots__ = ('type', 'offset', 'size', 'text', 'image', 'color', 'menu', 'data', 'enabled',
                 'visible', 'selected', 'flags', 'options', 'parent', 'pane', 'state', 'rate',
                 'edge', 'para', 'font', 'actors', 'extra', 'draw', 'on_change')

    def __init__(self):
        for n in Face.__slots__:
            object.__setattr__(self, n, None)
        object.__setattr__(self, 'on_change', self.changed)

    def changed(self, word, old, new):
        pass

    def __setattr__(self, k, v):
        old = getattr(self, k)
        object.__setattr__(self, k, v)
        self.on_change(k, old, v)


for i in range(1000):
    f = Face()
    f.type = 'text'
    f.text = "ab"
    f.offset = (1, 1)
    f.size = (6, 1)
