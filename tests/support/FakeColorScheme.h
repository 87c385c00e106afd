#pragma once
// A platform colour scheme that a test sets by hand; installed for its
// lifetime in place of the platform's.

#include "app/ui/theme/ColorScheme.h"

namespace korvane::test {

class FakeColorScheme : public app::ui::theme::ColorSchemeSource {
public:
    explicit FakeColorScheme(app::ui::theme::ColorScheme scheme = app::ui::theme::ColorScheme::Unknown)
        : scheme_(scheme)
    {
        app::ui::theme::setColorSchemeSource(this);
    }
    ~FakeColorScheme() override { app::ui::theme::setColorSchemeSource(nullptr); }

    app::ui::theme::ColorScheme colorScheme() const override { return scheme_; }
    void set(app::ui::theme::ColorScheme scheme)
    {
        scheme_ = scheme;
        emit colorSchemeChanged(scheme);
    }

private:
    app::ui::theme::ColorScheme scheme_;
};

} // namespace korvane::test
