// The large picture button of a recovery mode: tells its owner when the
// pointer enters and leaves it, so the owner can swap pictures and show the
// mode's description.
#pragma once

#include <QPushButton>

class MyButton : public QPushButton
{
    Q_OBJECT
public:
    explicit MyButton(QWidget *parent = nullptr);

signals:
    void ChangePixmap();
    void OnUpdatePixmap();

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
};
